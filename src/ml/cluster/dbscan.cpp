/*
 * Finds density clusters in two stages: fit first lists the neighbours of every sample from the
 * full distance matrix and marks the core points, then grows one cluster at a time by
 * breadth-first search from each core point still unlabelled.
 */
#include "ml/cluster/dbscan.hpp"

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"

namespace verided::ml::cluster {

using core::MlError;

Result<FittedDBSCAN, MlError> DBSCAN::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_has_samples(x); !ok) return unexpected(ok.error());
  if (eps <= 0.0) return unexpected(MlError::invalid_parameter("eps", "must be > 0"));
  if (min_samples == 0) return unexpected(MlError::invalid_parameter("min_samples", "must be >= 1"));
  auto distances = internal::pairwise_distances(x);
  if (!distances) return unexpected(distances.error());
  const std::size_t n = x.rows;
  std::vector<std::vector<std::size_t>> neighbours(n);
  FittedDBSCAN out;
  std::vector<char> is_core(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = distances->row(i);
    for (std::size_t j = 0; j < n; ++j) {
      // The diagonal is 0 and so within eps, which is how a point counts itself.
      if (row[j] <= eps) neighbours[i].push_back(j);
    }
    if (neighbours[i].size() >= min_samples) {
      is_core[i] = 1;
      out.core_sample_indices.push_back(i);
    }
  }
  out.labels.assign(n, -1);
  std::int64_t cluster = 0;
  std::vector<std::size_t> queue;
  for (const std::size_t c : out.core_sample_indices) {
    if (out.labels[c] != -1) continue;
    out.labels[c] = cluster;
    queue.assign(1, c);
    // The queue grows inside the loop, hence the index. Labelling on discovery keeps a point from
    // being queued twice.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      for (const std::size_t q : neighbours[queue[head]]) {
        if (out.labels[q] != -1) continue;
        out.labels[q] = cluster;
        // Border points get the label but are not expanded, otherwise clusters could join through
        // sparse points.
        if (is_core[q]) queue.push_back(q);
      }
    }
    ++cluster;
  }
  out.n_clusters = static_cast<std::size_t>(cluster);
  return out;
}

core::ParamMap DBSCAN::params() const {
  return {{"eps", eps}, {"min_samples", static_cast<std::int64_t>(min_samples)}};
}

}  // namespace verided::ml::cluster
