// The process-wide estimator registry: every family's registrations, listed explicitly (a
// static library would drop self-registering initialisers nothing references). Built on
// first use, immutable afterwards; any thread may read it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ml/core/registry.hpp"
#include "ml/pipeline/transformer_registry.hpp"

namespace verided::ml::registry {

const core::EstimatorRegistry& estimator_registry();

// The registered names, most recently registered first (list_estimators()).
std::vector<std::string> registered_estimator_names();
// The number of registered estimators (estimator_count()).
std::size_t estimator_count();

// The process-wide transformer registry, built the same way.
const pipeline::TransformerRegistry& transformer_registry();

}  // namespace verided::ml::registry
