// TruncatedSVD: the k leading singular directions of dense data taken as it is, without
// centring (latent semantic analysis of count or term matrices), by a randomized SVD
// seeded from random_state. Plain values; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

struct FittedTruncatedSVD {
  // k × n_features, largest singular value first; each row's entry of largest magnitude is positive.
  Matrix components;
  std::vector<double> explained_variance;        // s_i² / d, d = n_samples − 1 (1 for one row)
  std::vector<double> explained_variance_ratio;  // over Σ x² / d; all 0 when that is 0 or NaN
  std::vector<double> singular_values;
  std::size_t n_features = 0;
};

struct TruncatedSVD {
  std::size_t n_components = 2;
  std::size_t n_iter = 5;
  std::size_t n_oversamples = 10;
  std::optional<std::uint64_t> random_state;

  // check_finite; n_components >= 1, then <= min(n_samples, n_features) ("must be <=
  // min(n_samples, n_features) = {}, got {}"). Each axis is signed so that its entry of
  // largest magnitude is positive. A single row is accepted.
  Result<FittedTruncatedSVD, MlError> fit(MatrixView x) const;
  // x·componentsᵀ, after the "{} features" column-count check.
  static Result<Matrix, MlError> transform(const FittedTruncatedSVD& fitted, MatrixView x);
  // {"n_components", "n_iter", "n_oversamples"}, all Int.
  ParamMap params() const;
};

}  // namespace verided::ml::decomposition
