#include "ml/cluster/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "ml/cluster/internal/dense.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/core/checks.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;

JacobiEigen jacobi_eigen(Matrix m, std::size_t max_rotations) {
  const std::size_t n = m.rows();
  Matrix v(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) v(i, i) = 1.0;
  std::vector<double> col_p(n), col_q(n);
  for (std::size_t rotation = 0; rotation < max_rotations && n >= 2; ++rotation) {
    std::size_t p = 0, q = 1;
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const double magnitude = std::abs(m(i, j));
        if (magnitude > largest) {
          largest = magnitude;
          p = i;
          q = j;
        }
      }
    }
    if (largest < 1e-12) break;
    const double app = m(p, p), aqq = m(q, q), apq = m(p, q);
    const double angle =
        std::abs(app - aqq) < 1e-30 ? 0.7853981633974483 : 0.5 * std::atan(2.0 * apq / (app - aqq));
    const double c = std::cos(angle), s = std::sin(angle);
    for (std::size_t k = 0; k < n; ++k) {
      col_p[k] = m(k, p);
      col_q[k] = m(k, q);
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (k == p || k == q) continue;
      const double new_p = c * col_p[k] + s * col_q[k];
      const double new_q = c * col_q[k] - s * col_p[k];
      m(k, p) = m(p, k) = new_p;
      m(k, q) = m(q, k) = new_q;
    }
    m(p, p) = c * c * app + s * s * aqq + 2.0 * c * s * apq;
    m(q, q) = s * s * app + c * c * aqq - 2.0 * c * s * apq;
    m(p, q) = m(q, p) = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double vp = v(k, p), vq = v(k, q);
      v(k, p) = c * vp + s * vq;
      v(k, q) = c * vq - s * vp;
    }
  }
  JacobiEigen out;
  out.values.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.values[i] = m(i, i);
  out.vectors = std::move(v);
  return out;
}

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
  if (n_clusters < 1 || static_cast<std::uint64_t>(n_clusters) > n) {
    return unexpected(MlError::invalid_parameter(
        "n_clusters", fmt::format("must be in [1, {}], got {}", n, n_clusters)));
  }
  if (gamma <= 0.0) return unexpected(MlError::invalid_parameter("gamma", "must be > 0"));
  if (auto ok = internal::check_dense_size(n); !ok) return unexpected(ok.error());
  const Matrix rows = Matrix::copy_of(x);
  const std::size_t d = rows.cols();
  Matrix affinity(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double a =
          std::exp(-gamma * internal::squared_distance(rows.row(i).data(), rows.row(j).data(), d));
      affinity(i, j) = affinity(j, i) = a;
    }
  }
  std::vector<double> scale(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 0.0;
    for (const double a : affinity.row(i)) degree += a;
    if (degree > 0.0) scale[i] = 1.0 / std::sqrt(degree);
  }
  Matrix laplacian(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      laplacian(i, j) = i == j ? 1.0 : -scale[i] * affinity(i, j) * scale[j];
    }
  }
  const JacobiEigen eigen = jacobi_eigen(std::move(laplacian));
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return eigen.values[a] < eigen.values[b];
  });
  const auto m = static_cast<std::size_t>(n_clusters);
  Matrix embedding(n, m, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double norm = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
      embedding(i, j) = eigen.vectors(i, order[j]);
      norm += embedding(i, j) * embedding(i, j);
    }
    norm = std::sqrt(norm);
    if (norm > 1e-15) {
      for (std::size_t j = 0; j < m; ++j) embedding(i, j) /= norm;
    }
  }
  KMeans kmeans;
  kmeans.n_clusters = m;
  kmeans.max_iter = 300;
  kmeans.tol = 1e-6;
  kmeans.n_init = 10;
  kmeans.random_state = random_state;
  auto clustered = kmeans.fit(embedding);
  if (!clustered) return unexpected(clustered.error());
  return FittedSpectralClustering{std::move(clustered->labels), std::move(embedding),
                                  std::move(affinity)};
}

core::ParamMap SpectralClustering::params() const {
  return {{"gamma", gamma}, {"n_clusters", n_clusters}, {"n_neighbors", n_neighbors}};
}

Result<SpectralClustering, MlError> SpectralClustering::with_params(
    const core::ParamMap& map) const {
  SpectralClustering next = *this;
  if (auto ok = core::read_param(map, "n_clusters", next.n_clusters); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "n_neighbors", next.n_neighbors); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "gamma", next.gamma); !ok) return unexpected(ok.error());
  return next;
}

}  // namespace verided::ml::cluster
