// Kernel approximations: feature maps whose inner products approximate a kernel.
// RBFSampler draws random Fourier features of the RBF kernel (they depend only on the
// column count); Nystroem keeps a seeded random subset of the training rows as landmarks
// and normalises by their kernel matrix. Both serve as pipeline steps (transformer_boxes).
// Plain values; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::DataSet;
using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

struct FittedRBFSampler {
  Matrix weights;               // n_components × n_features frequency vectors
  std::vector<double> offsets;  // n_components phases in [0, 2π)
  std::size_t n_features = 0;
  std::size_t n_components = 0;
};

struct RBFSampler {
  std::optional<std::uint64_t> random_state;
  double gamma = 1.0;
  std::size_t n_components = 100;

  // check_finite; n_components >= 1; gamma > 0 ("must be > 0"; a NaN passes). Weights are
  // sqrt(2·gamma)·z, z standard normal, drawn row by row, then the offsets 2π·u. Only the
  // column count of x matters; no rows is fine.
  Result<FittedRBFSampler, MlError> fit(MatrixView x) const;
  // sqrt(2 / n_components)·cos(x·weightsᵀ + offsets), after the "{} features" check.
  static Result<Matrix, MlError> transform(const FittedRBFSampler& fitted, MatrixView x);
  static Result<std::pair<FittedRBFSampler, DataSet>, MlError> fit_transform_dataset(
      const RBFSampler& config, const DataSet& data);
  // {"gamma": Float, "n_components": Int}.
  ParamMap params() const;
  // "gamma" (Float) and "n_components" (Int) applied by the library's key rule.
  Result<RBFSampler, MlError> with_params(const ParamMap& map) const;
};

enum class NystroemKernel : std::uint8_t { Rbf, Linear, Polynomial };

struct NystroemSettings {
  NystroemKernel kernel = NystroemKernel::Rbf;
  double gamma = 0.0;
  std::int32_t degree = 3;
  double coef0 = 1.0;
};

struct FittedNystroem {
  NystroemSettings kernel;  // with the effective gamma
  Matrix basis;             // m × n_features landmark rows, in sampled order
  Matrix normalization;     // m × m, U·diag(1/√s) of the landmark kernel (0 for s <= 1e-12)
  std::size_t n_features = 0;
  std::size_t n_components = 0;  // m
};

struct Nystroem {
  std::optional<double> gamma;  // absent: 1 / max(n_features, 1)
  std::optional<std::uint64_t> random_state;
  NystroemKernel kernel = NystroemKernel::Rbf;
  std::int32_t degree = 3;  // Polynomial only
  double coef0 = 1.0;       // Polynomial only
  std::size_t n_components = 100;

  // check_finite; n_components >= 1; m = min(n_samples, n_components) landmarks: the
  // first m of a seeded Fisher–Yates shuffle of the row indices.
  Result<FittedNystroem, MlError> fit(MatrixView x) const;
  // k(x, basis)·normalization, after the "{} features" check.
  static Result<Matrix, MlError> transform(const FittedNystroem& fitted, MatrixView x);
  static Result<std::pair<FittedNystroem, DataSet>, MlError> fit_transform_dataset(
      const Nystroem& config, const DataSet& data);
  // {"n_components": Int} and, when set, "gamma": Float.
  ParamMap params() const;
  // "n_components" (Int) and "gamma" (Float, making it present; None clearing it).
  Result<Nystroem, MlError> with_params(const ParamMap& map) const;
};

}  // namespace verided::ml::decomposition
