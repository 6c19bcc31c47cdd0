// Spectral clustering: a dense Gaussian affinity between all samples, the symmetric
// normalised Laplacian, the eigenvectors of its n_clusters smallest eigenvalues (a Lanczos
// iteration on the shifted inverse for large n, one Cholesky factorisation; the full
// decomposition for small n), their rows normalised to unit length, and KMeans on them.
// Memory is quadratic (A and the factor are n × n); time is cubic in n with a small constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::cluster {

struct FittedSpectralClustering {
  std::vector<std::size_t> labels;
  core::Matrix embedding;        // n × n_clusters, rows normalised
  core::Matrix affinity_matrix;  // n × n

  // The training labels as f64. They describe the training rows only: x of another row
  // count fails with ShapeMismatch ("{n} samples" / "{rows} samples"); x is not read.
  Result<std::vector<double>, core::MlError> predict_labels(core::MatrixView x) const;
};

// Counts are signed so that fit can refuse a negative one taken from a parameter map.
struct SpectralClustering {
  std::int64_t n_clusters = 8;
  std::int64_t n_neighbors = 10;  // exposed in the parameter map; the fit does not use it
  double gamma = 1.0;             // affinity exp(-gamma · squared distance)
  std::optional<std::uint64_t> random_state;

  static constexpr std::string_view kName = "SpectralClustering";  // the Python class name
  using Fitted = FittedSpectralClustering;
  // check_finite, n_clusters in [1, n], gamma > 0 ("must be > 0", a NaN too), the
  // dense-matrix limit, then the embedding and KMeans (max_iter 300, tol 1e-6, n_init 10).
  Result<FittedSpectralClustering, core::MlError> fit(core::MatrixView x) const;
  core::ParamMap params() const;  // {"gamma": Float, "n_clusters": Int, "n_neighbors": Int}
  Result<SpectralClustering, core::MlError> with_params(const core::ParamMap& map) const;
  bool operator==(const SpectralClustering&) const = default;
};

}  // namespace verided::ml::cluster
