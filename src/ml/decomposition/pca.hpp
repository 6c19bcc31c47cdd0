// PCA: principal components of dense data. Fit centres x on its column means and keeps the
// leading right singular vectors of the centred matrix (an exact thin SVD, or a randomized
// one for large inputs with few components) with the variance each explains; the fitted
// state projects new rows onto them. Configurations and fitted states are plain values;
// every operation is a pure function of its arguments.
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
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::decomposition {

using core::DataSet;
using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

enum class PcaSvdSolver : std::uint8_t {
  Full,        // thin SVD of the centred data
  Randomized,  // randomized SVD of the centred data
  // Tall data (at most 1,000 features and at least ten samples per feature) takes the axes
  // from the eigenvectors of the centred scatter matrix, one pass over the rows instead of
  // an SVD of them; else Randomized when max(n_samples, n_features) > 500 and n_components
  // < 0.8·min(n_samples, n_features), with the reference's power iterations (7 below a tenth
  // of that minimum, else 4) and seed 0 when random_state is none, so a fit is reproducible;
  // else Full.
  Auto,
};

struct FittedPCA {
  // k' × n_features, largest variance first; each row's entry of largest magnitude is positive.
  Matrix components;
  std::vector<double> explained_variance;  // s_i² / (n_samples − 1)
  std::vector<double> explained_variance_ratio;
  std::vector<double> mean;  // n_features column means
  std::size_t n_features = 0;
};

struct PCA {
  std::size_t n_components = 2;
  PcaSvdSolver svd_solver = PcaSvdSolver::Auto;
  std::size_t n_oversamples = 10;
  std::size_t n_iter = 2;
  std::optional<std::uint64_t> random_state;

  // check_finite; at least 2 rows (InvalidInput "PCA requires at least 2 samples");
  // n_components <= n_features ("must be <= n_features ({}), got {}") and <= n_samples
  // ("must be <= n_samples ({}), got {}": a thin decomposition has no more axes). The full
  // solver keeps k' = n_components axes, the randomized one min(k, n_samples, n_features)
  // (k = 0 refused by it with "must be >= 1"). Each axis is signed so that its entry of
  // largest magnitude is positive. Rows whose products overflow (non-finite axes, or a
  // scatter matrix that overflowed) fail with the Numerical error of check_fitted_finite
  // naming the components. The ratio divides by max(total variance, 1e-300), a NaN total
  // counting as 1e-300.
  Result<FittedPCA, MlError> fit(MatrixView x) const;
  // (x − mean)·componentsᵀ, after the "{} features" column-count check.
  static Result<Matrix, MlError> transform(const FittedPCA& fitted, MatrixView x);
  // fit and transform of a dense data set's matrix; a sparse one is refused with
  // InvalidInput "expected dense dataset, got sparse — call to_dense() first". The result
  // carries no feature names.
  static Result<std::pair<FittedPCA, DataSet>, MlError> fit_transform_dataset(const PCA& config,
                                                                              const DataSet& data);
  // {"n_components": Int}.
  ParamMap params() const;
};

namespace pca {
// Σ s_i² / (n − 1) over every singular value of the decomposition, each squared and
// divided on its own; it takes the decomposition over and reads only s.
double total_variance(std::size_t n, linalg::Svd decomposition);
}  // namespace pca

}  // namespace verided::ml::decomposition
