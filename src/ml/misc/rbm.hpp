// The Bernoulli restricted Boltzmann machine: 0/1 visible and hidden units trained by
// one-step contrastive divergence on shuffled mini-batches; transform gives the hidden
// units' activation probabilities. The generator feeds, in order, the initial weights and
// then per epoch the permutation and one uniform per hidden entry of each batch, so a seed
// and the data fix the model. Single-threaded; a fitted model is immutable.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

struct FittedBernoulliRBM {
  core::Matrix components;  // K × D; row k holds hidden unit k's weights
  std::vector<double> hidden_bias;
  std::vector<double> visible_bias;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;

  // sigmoid(x·Wᵀ + hidden_bias), N × K.
  Result<core::Matrix, MlError> transform(core::MatrixView x) const;
};

// Refuses non-finite x, then n_components below 1, batch_size below 1 ("must be >= 1") and
// a negative n_iter ("must be >= 0, got {}").
Result<FittedBernoulliRBM, MlError> fit_bernoulli_rbm(const BernoulliRbmConfig& config,
                                                      core::MatrixView x);

}  // namespace verided::ml::misc
