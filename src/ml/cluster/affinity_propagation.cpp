#include "ml/cluster/affinity_propagation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;

namespace {

std::vector<std::size_t> exemplars_of(const Matrix& a, const Matrix& r) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < a.rows(); ++k) {
    if (a(k, k) + r(k, k) > 0.0) out.push_back(k);
  }
  return out;
}

double positive_part(double v) { return std::isnan(v) ? 0.0 : std::max(v, 0.0); }

}  // namespace

Result<std::vector<double>, MlError> FittedAffinityPropagation::predict_labels(
    core::MatrixView x) const {
  std::vector<double> out(x.rows, -1.0);
  if (cluster_centers.rows() == 0) return out;
  std::vector<double> row(x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) row[j] = x(i, j);
    out[i] = static_cast<double>(internal::nearest_center(row, cluster_centers));
  }
  return out;
}

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Negative squared distances off the diagonal; the preference (given, or the median of the
// off-diagonal similarities) on it.
Matrix similarities(const Matrix& rows, std::optional<double> preference) {
  const std::size_t n = rows.rows(), p = rows.cols();
  Matrix s(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (core::interrupt_requested()) break;  // the fit returns the interruption
    for (std::size_t j = i + 1; j < n; ++j) {
      s(i, j) = s(j, i) = -internal::squared_distance(rows.row(i).data(), rows.row(j).data(), p);
    }
  }
  double pref = 0.0;
  if (preference) {
    pref = *preference;
  } else {
    std::vector<double> off;
    off.reserve(n * (n - 1));
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        if (i != j) off.push_back(s(i, j));
      }
    }
    std::sort(off.begin(), off.end());
    pref = (off[off.size() / 2 - 1] + off[off.size() / 2]) / 2.0;
  }
  for (std::size_t i = 0; i < n; ++i) s(i, i) = pref;
  return s;
}

// target = keep * target + take * update, entry by entry.
void damp_into(Matrix& target, const Matrix& update, double keep, double take) {
  for (std::size_t i = 0; i < target.values().size(); ++i) {
    target.values()[i] = keep * target.values()[i] + take * update.values()[i];
  }
}

void update_responsibilities(const Matrix& s, const Matrix& a, Matrix& update) {
  const std::size_t n = s.rows();
  for (std::size_t i = 0; i < n; ++i) {
    // The largest and second largest of A + S in row i give every "max over k' != k".
    double first = kNegInf, second = kNegInf;
    std::size_t first_at = n;
    for (std::size_t k = 0; k < n; ++k) {
      const double v = a(i, k) + s(i, k);
      if (std::isnan(v)) continue;
      if (v > first) {
        second = first;
        first = v;
        first_at = k;
      } else if (v > second) {
        second = v;
      }
    }
    for (std::size_t k = 0; k < n; ++k) update(i, k) = s(i, k) - (k == first_at ? second : first);
  }
}

// Column sums of the positive responsibilities (rows walked in order, so each column adds
// its entries by ascending row), then the availabilities row by row.
void update_availabilities(const Matrix& r, std::vector<double>& column_sum, Matrix& update) {
  const std::size_t n = r.rows();
  std::fill(column_sum.begin(), column_sum.end(), 0.0);
  for (std::size_t l = 0; l < n; ++l) {
    for (std::size_t k = 0; k < n; ++k) {
      if (l != k) column_sum[k] += positive_part(r(l, k));
    }
  }
  for (std::size_t l = 0; l < n; ++l) {
    for (std::size_t k = 0; k < n; ++k) {
      if (l == k) {
        update(k, k) = column_sum[k];
        continue;
      }
      const double v = std::min(0.0, r(k, k) + column_sum[k] - positive_part(r(l, k)));
      update(l, k) = std::isnan(v) ? 0.0 : v;
    }
  }
}

// Each row goes to the exemplar of highest similarity (the first on ties); an exemplar
// always stays in its own cluster, whatever its preference, so no cluster is left empty.
std::vector<std::size_t> nearest_exemplars(const Matrix& s, const std::vector<std::size_t>& exemplars) {
  const std::size_t n = s.rows();
  std::vector<std::size_t> cluster(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    double best = kNegInf;
    for (std::size_t j = 0; j < exemplars.size(); ++j) {
      const double v = s(i, exemplars[j]);
      if (v > best) {
        best = v;
        cluster[i] = j;
      }
    }
  }
  for (std::size_t j = 0; j < exemplars.size(); ++j) cluster[exemplars[j]] = j;
  return cluster;
}

// The member of each cluster with the largest total similarity to the cluster's members
// becomes its exemplar: the messages pick exemplars that are only approximately central.
void recentre_exemplars(const Matrix& s, const std::vector<std::size_t>& cluster,
                        std::vector<std::size_t>& exemplars) {
  const std::size_t n = s.rows();
  std::vector<std::vector<std::size_t>> members(exemplars.size());
  for (std::size_t i = 0; i < n; ++i) members[cluster[i]].push_back(i);
  for (std::size_t j = 0; j < exemplars.size(); ++j) {
    double best = kNegInf;
    for (const std::size_t candidate : members[j]) {
      double total = 0.0;
      for (const std::size_t other : members[j]) total += s(other, candidate);
      if (total > best) {
        best = total;
        exemplars[j] = candidate;
      }
    }
  }
}

// Labels from the exemplars: nearest exemplar, exemplars recentred, nearest again; the
// exemplars are then listed in ascending sample order and the labels follow that order.
void label_by_exemplars(const Matrix& rows, const Matrix& s, FittedAffinityPropagation& out) {
  const std::size_t n = rows.rows(), p = rows.cols();
  out.n_clusters = out.exemplar_indices.size();
  out.cluster_centers = Matrix(out.n_clusters, p);
  out.labels.assign(n, -1);
  if (out.n_clusters == 0) return;
  std::vector<std::size_t>& exemplars = out.exemplar_indices;
  recentre_exemplars(s, nearest_exemplars(s, exemplars), exemplars);
  std::vector<std::size_t> cluster = nearest_exemplars(s, exemplars);
  std::vector<std::size_t> order(out.n_clusters);
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::sort(order.begin(), order.end(),
            [&](std::size_t l, std::size_t r) { return exemplars[l] < exemplars[r]; });
  std::vector<std::size_t> position(out.n_clusters), sorted(out.n_clusters);
  for (std::size_t t = 0; t < order.size(); ++t) {
    position[order[t]] = t;
    sorted[t] = exemplars[order[t]];
  }
  exemplars = std::move(sorted);
  for (std::size_t j = 0; j < out.n_clusters; ++j) {
    std::copy_n(rows.row(exemplars[j]).data(), p, &out.cluster_centers(j, 0));
  }
  for (std::size_t i = 0; i < n; ++i) out.labels[i] = static_cast<std::int64_t>(position[cluster[i]]);
}

}  // namespace

Result<FittedAffinityPropagation, MlError> AffinityPropagation::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_has_samples(x); !ok) return unexpected(ok.error());
  if (damping < 0.5 || damping >= 1.0) {
    return unexpected(MlError::invalid_parameter("damping", "must be in [0.5, 1.0)"));
  }
  if (max_iter < 1) return unexpected(MlError::invalid_parameter("max_iter", "must be >= 1"));
  if (auto ok = core::check_count("convergence_iter", convergence_iter); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows, p = x.cols;
  FittedAffinityPropagation out;
  if (n == 0) {
    out.cluster_centers = Matrix(0, p);
    out.converged = true;
    return out;
  }
  const Matrix rows = Matrix::copy_of(x);
  if (n == 1) {
    out.exemplar_indices = {0};
    out.cluster_centers = rows;
    out.labels = {0};
    out.n_clusters = 1;
    out.converged = true;
    return out;
  }
  if (auto ok = internal::check_dense_size(n); !ok) return unexpected(ok.error());
  const Matrix s = similarities(rows, preference);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  Matrix r(n, n, 0.0), a(n, n, 0.0), update(n, n, 0.0);
  std::vector<double> column_sum(n);
  std::vector<std::size_t> previous;
  std::int64_t stable = 0, iterations = 0;
  const double keep = damping, take = 1.0 - damping;
  for (;;) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(static_cast<std::uint64_t>(iterations)));
    update_responsibilities(s, a, update);
    damp_into(r, update, keep, take);
    update_availabilities(r, column_sum, update);
    damp_into(a, update, keep, take);
    auto current = exemplars_of(a, r);
    // A run whose exemplar set stays empty has not converged: in the first iterations no
    // sample is an exemplar yet, and stopping there would label every sample -1.
    if (!current.empty() && current == previous) {
      ++stable;
      out.converged = stable >= convergence_iter;
    } else {
      stable = 0;
    }
    previous = std::move(current);
    ++iterations;
    if (out.converged || iterations == max_iter) break;
  }
  out.n_iter = static_cast<std::size_t>(iterations);
  out.exemplar_indices = exemplars_of(a, r);
  label_by_exemplars(rows, s, out);
  return out;
}

core::ParamMap AffinityPropagation::params() const {
  core::ParamMap map{{"convergence_iter", convergence_iter}, {"damping", damping},
                     {"max_iter", max_iter}};
  if (preference) {
    map.emplace("preference", *preference);
  } else {
    map.emplace("preference", core::ParamNone{});
  }
  return map;
}

Result<AffinityPropagation, MlError> AffinityPropagation::with_params(
    const core::ParamMap& map) const {
  AffinityPropagation next = *this;
  if (auto ok = core::read_param(map, "damping", next.damping); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "max_iter", next.max_iter); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "convergence_iter", next.convergence_iter); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::read_param(map, "preference", next.preference); !ok) return unexpected(ok.error());
  return next;
}

}  // namespace verided::ml::cluster
