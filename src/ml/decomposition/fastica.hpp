// FastICA: statistically independent components of dense data. Fit centres x, whitens it
// through an SVD (optionally) and searches an unmixing matrix by fixed-point iterations
// with a smooth non-linearity, all components at once (symmetric) or one after another
// (deflation). Transform maps new rows onto the components. Plain values; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

enum class FastIcaApproach : std::uint8_t { Symmetric, Deflation };
enum class FastIcaContrast : std::uint8_t {
  LogCosh,  // g = tanh(u)
  Exp,      // g = u·exp(−u²/2)
  Cube,     // g = u³
};

struct FittedFastICA {
  Matrix components;  // n × n_features: W·K when whitened, else W
  Matrix mixing;      // n_features × n, pinv(components)
  std::vector<double> mean;
  std::optional<Matrix> whitening;  // K, n_w × n_features
  std::size_t n_iter = 0;
  std::size_t n_features = 0;
};

struct FastICA {
  std::optional<std::size_t> n_components;  // absent: n_features
  std::optional<std::uint64_t> random_state;
  std::size_t max_iter = 200;
  double tol = 1e-4;
  FastIcaApproach approach = FastIcaApproach::Symmetric;
  bool whiten = true;
  FastIcaContrast contrast = FastIcaContrast::LogCosh;

  // check_finite; at least 2 rows ("FastICA requires at least 2 samples"); n <= n_features;
  // without whitening n must equal n_features ("must equal n_features when whiten=false").
  // Stopping at max_iter is not an error.
  Result<FittedFastICA, MlError> fit(MatrixView x) const;
  // (x − mean)·componentsᵀ, after the "{} features" check.
  static Result<Matrix, MlError> transform(const FittedFastICA& fitted, MatrixView x);
  // {"max_iter": Int, "tol": Float} and "n_components": Int when set.
  ParamMap params() const;
};

namespace fastica {
// (M·Mᵀ)^(−1/2)·M through the SVD of M·Mᵀ, directions of singular value <= 1e-15 dropped.
Result<Matrix, MlError> symmetric_decorrelation(const Matrix& m);
}  // namespace fastica

}  // namespace verided::ml::decomposition
