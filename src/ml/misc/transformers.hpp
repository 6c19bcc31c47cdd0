// The miscellaneous family's transformer registration: BernoulliRBM, built from its
// registry configuration. Its fit is not part of this library yet: fitting reports so.
#pragma once

#include <span>

#include "ml/pipeline/transformer_registry.hpp"

namespace verided::ml::misc {

std::span<const pipeline::TransformerRegistration> transformer_registrations();

}  // namespace verided::ml::misc
