/*
 * Clusters samples by how strongly they are connected rather than by their raw coordinates. The
 * fit turns squared distances into affinities, scales them by the row sums, takes the leading
 * eigenvectors as new coordinates and lets KMeans label the rows of that embedding. Each stage
 * reads the full result of the one before, and an interrupt is polled between the costly ones. The
 * affinities and the embedding are handed to the result along with the labels.
 */
#include "ml/cluster/spectral.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ml/cluster/internal/dense.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/symmetric_eigen.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;

Result<std::vector<double>, MlError> FittedSpectralClustering::predict_labels(
    core::MatrixView x) const {
  if (x.rows != labels.size()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} samples", labels.size()),
                                              fmt::format("{} samples", x.rows)));
  }
  return std::vector<double>(labels.begin(), labels.end());
}

Result<FittedSpectralClustering, MlError> SpectralClustering::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows;
  // The sign is tested before the cast, which would turn a negative count into a huge one. An x
  // without rows fails here too, as no count lies in [1, 0].
  if (n_clusters < 1 || static_cast<std::uint64_t>(n_clusters) > n) {
    return unexpected(MlError::invalid_parameter(
        "n_clusters", fmt::format("must be in [1, {}], got {}", n, n_clusters)));
  }
  // A NaN width would make every affinity NaN: refused with the non-positive ones.
  if (!(gamma > 0.0)) return unexpected(MlError::invalid_parameter("gamma", "must be > 0"));
  // Must come before the n × n allocations below.
  if (auto ok = internal::check_dense_size(n); !ok) return unexpected(ok.error());
  const Matrix rows = Matrix::copy_of(x);
  const std::size_t d = rows.cols();
  Matrix affinity(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
    for (std::size_t j = i + 1; j < n; ++j) {
      // With gamma 1, a squared distance of 4 gives exp(-4), about 0.018. Only pairs with j > i
      // are computed and then mirrored, so the matrix is exactly symmetric and its diagonal stays
      // 0.
      const double a =
          std::exp(-gamma * internal::squared_distance(rows.row(i).data(), rows.row(j).data(), d));
      affinity(i, j) = affinity(j, i) = a;
    }
  }
  std::vector<double> scale(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 0.0;
    for (const double a : affinity.row(i)) degree += a;
    // A degree of 0 occurs for a single sample or when all its affinities underflow; its scale
    // then stays 0, which gives a zero row instead of a division by zero.
    if (degree > 0.0) scale[i] = 1.0 / std::sqrt(degree);
  }
  // The eigenvectors of the smallest eigenvalues of L = I − S·A·S are those of the largest
  // of the normalised adjacency S·A·S, whose spectrum lies in [−1, 1]: only those m pairs
  // are computed (a Lanczos iteration for large n rather than the whole spectrum).
  Matrix adjacency(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Degrees 4 and 1 with an affinity of 0.5 give 0.5 · 0.5 · 1 = 0.25.
    for (std::size_t j = 0; j < n; ++j) adjacency(i, j) = scale[i] * affinity(i, j) * scale[j];
  }
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  const auto m = static_cast<std::size_t>(n_clusters);
  auto eigen = linalg::symmetric_eigen_largest(adjacency.view(), m, 1.0);
  if (!eigen) return unexpected(eigen.error());
  // The values come in decreasing order of S·A·S: the m smallest of L, in ascending order.
  Matrix embedding(n, m, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double norm = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      embedding(i, j) = eigen->vectors(i, j);
      norm += embedding(i, j) * embedding(i, j);
    }
    norm = std::sqrt(norm);
    // A row such as (0.3, 0.4) has norm 0.5 and becomes (0.6, 0.8). A row of almost no length has
    // no usable direction and is left as it is.
    if (norm > 1e-15) {
      for (std::size_t j = 0; j < m; ++j) embedding(i, j) /= norm;
    }
  }
  // m is at most n, so KMeans's own bound on the cluster count holds for the n rows of the
  // embedding.
  KMeans kmeans;
  kmeans.n_clusters = m;
  kmeans.max_iter = 300;
  kmeans.tol = 1e-6;
  kmeans.n_init = 10;
  kmeans.random_state = random_state;
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  auto clustered = kmeans.fit(embedding);
  if (!clustered) return unexpected(clustered.error());
  // The embedding may be moved only now, after KMeans has read it through a view.
  return FittedSpectralClustering{std::move(clustered->labels), std::move(embedding),
                                  std::move(affinity)};
}

core::ParamMap SpectralClustering::params() const {
  return {{"gamma", gamma}, {"n_clusters", n_clusters}, {"n_neighbors", n_neighbors}};
}

// random_state is not in the map and comes over with the copy.
Result<SpectralClustering, MlError> SpectralClustering::with_params(
    const core::ParamMap& map) const {
  SpectralClustering next = *this;
  if (auto ok = core::read_param(map, "n_clusters", next.n_clusters); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "n_neighbors", next.n_neighbors); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "gamma", next.gamma); !ok) return unexpected(ok.error());
  return next;
}

}  // namespace verided::ml::cluster
