// NMF: X ≈ W·H with both factors non-negative, by the multiplicative updates of the
// squared Frobenius loss from a seeded uniform start (or a non-negative double SVD). H is
// kept as the components; new data are coded by 100 updates of W with H fixed. Plain
// values; pure functions.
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

enum class NmfInit : std::uint8_t { Random, Nndsvd };

struct FittedNMF {
  Matrix components;                // H, k × n_features
  double reconstruction_err = 0.0;  // ‖X − W·H‖_F after the last iteration; inf for none
  std::size_t n_iter = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  Matrix w;  // W of the training rows
};

struct NMF {
  std::size_t n_components = 2;
  std::size_t max_iter = 200;
  double tol = 1e-4;  // on the relative change of the reconstruction error
  std::optional<std::uint64_t> random_state;
  NmfInit init = NmfInit::Random;

  // check_finite; non-negative ("NMF input"); 1 <= k <= min(n_samples, n_features). The
  // first iteration never meets the tolerance; reaching max_iter is not an error.
  Result<FittedNMF, MlError> fit(MatrixView x) const;
  // Non-negative ("NMF transform input", a NaN refused too), the "{} features" check, then
  // exactly 100 updates of W from a constant start.
  static Result<Matrix, MlError> transform(const FittedNMF& fitted, MatrixView x);
  // {"max_iter": Int, "n_components": Int, "tol": Float}.
  ParamMap params() const;
};

}  // namespace verided::ml::decomposition
