// The decomposition models entered in the transformer registry, in registration order.
// Each builder starts from the type's registry configuration, applies a non-empty map by
// the library's key rule (an Int taken for a Float key, a wrong kind refused with
// InvalidParameter, unknown keys ignored, a negative count refused) and returns the
// configuration boxed as an unfitted pipeline step.
#pragma once

#include <span>

#include "ml/pipeline/transformer_registry.hpp"

namespace verided::ml::decomposition {

std::span<const pipeline::TransformerRegistration> transformer_registrations();

}  // namespace verided::ml::decomposition
