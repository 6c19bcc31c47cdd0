// The miscellaneous family's transformer registration: BernoulliRBM, built from its
// registry configuration; fitting it trains the machine and boxes the trained model.
#pragma once

#include <span>

#include "ml/pipeline/transformer_registry.hpp"

namespace verided::ml::misc {

std::span<const pipeline::TransformerRegistration> transformer_registrations();

}  // namespace verided::ml::misc
