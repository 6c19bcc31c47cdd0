#include "ml/cluster/agglomerative.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;

namespace {

// The larger (Complete) or smaller (Single) of two distances; a NaN yields the other one.
double pick(double a, double b, bool larger) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return larger ? std::max(a, b) : std::min(a, b);
}

// One active cluster: its id and the slot of the distance matrix and centroid rows it uses.
// A merged cluster takes over the slot of its first part, so the matrix stays n × n.
struct Active {
  std::size_t id;
  std::size_t slot;
};

}  // namespace

Result<FittedAgglomerativeClustering, MlError> AgglomerativeClustering::fit(
    core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, d = x.cols;
  if (n_clusters < 1 || n_clusters > n) {
    return unexpected(MlError::invalid_parameter(
        "n_clusters", fmt::format("must be in [1, {}], got {}", n, n_clusters)));
  }
  // Merging is blind to a translation and to a common scale. The rows are taken about their
  // column centres (centring.hpp), so a constant column of 1e200 stays exactly zero instead of
  // carrying rounding residues of 1e184 that outweigh every real distance, and over a power
  // of two near their largest entry, so the squares in every distance and in Ward's update
  // stay finite for rows of 1e154 and more. The merge distances are given in the rows' units.
  Matrix centroids = core::centred_rows(x, core::column_centres(x));
  const double unit = core::power_of_two_unit(centroids.view());
  for (double& v : centroids.values()) v /= unit;
  auto distances = internal::pairwise_distances(centroids.view());
  if (!distances) return unexpected(distances.error());
  Matrix& dist = *distances;
  std::vector<double> sizes(n, 1.0);
  std::vector<std::size_t> counts(n, 1);
  std::vector<std::vector<std::size_t>> members(n);
  std::vector<Active> active(n);
  for (std::size_t i = 0; i < n; ++i) {
    members[i] = {i};
    active[i] = {i, i};
  }
  FittedAgglomerativeClustering out;
  out.n_clusters = n_clusters;
  out.n_samples = n;
  std::size_t next_id = n;
  std::vector<double> merged(d);
  // Every active cluster keeps its nearest later one in the active order (the first of
  // equal distances; +inf and NaN never count), so the first pair at the smallest distance
  // is found without scanning every pair, and a merge rescans only the rows it changes.
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> nearest(n, kNone);  // by slot: the position's nearest later slot
  std::vector<double> nearest_distance(n, kInfinity);
  auto rescan = [&](std::size_t position) {
    const std::size_t slot = active[position].slot;
    nearest[slot] = kNone;
    nearest_distance[slot] = kInfinity;
    const auto row = dist.row(slot);
    for (std::size_t q = position + 1; q < active.size(); ++q) {
      const double v = row[active[q].slot];
      if (v < nearest_distance[slot]) {
        nearest_distance[slot] = v;
        nearest[slot] = active[q].slot;
      }
    }
  };
  for (std::size_t p = 0; p < active.size(); ++p) rescan(p);
  while (active.size() > n_clusters) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(out.merges.size()));
    std::size_t bp = 0, bq = 1;
    double best = kInfinity;
    for (std::size_t p = 0; p < active.size(); ++p) {
      if (nearest_distance[active[p].slot] < best) {
        best = nearest_distance[active[p].slot];
        bp = p;
      }
    }
    if (best < kInfinity) {
      const std::size_t partner = nearest[active[bp].slot];
      bq = bp + 1;
      while (active[bq].slot != partner) ++bq;
    }
    const std::size_t a = active[bp].slot, b = active[bq].slot;
    out.merges.push_back({active[bp].id, active[bq].id, best * unit, counts[a] + counts[b]});
    const double na = sizes[a], nb = sizes[b], total = na + nb;
    for (std::size_t f = 0; f < d; ++f) {
      merged[f] = (na * centroids(a, f) + nb * centroids(b, f)) / total;
    }
    double d_ab = 0.0;
    if (linkage == Linkage::Ward) {
      d_ab = std::sqrt(2.0 * na * nb / total) *
             std::sqrt(internal::squared_distance(&centroids(a, 0), &centroids(b, 0), d));
    }
    std::vector<double> to_new(n, 0.0);
    for (std::size_t t = 0; t < active.size(); ++t) {
      if (t == bp || t == bq) continue;
      const std::size_t k = active[t].slot;
      const double dak = dist(k, a), dbk = dist(k, b);
      double v = 0.0;
      switch (linkage) {
        case Linkage::Ward: {
          const double nk = sizes[k];
          const double w =
              ((na + nk) * dak * dak + (nb + nk) * dbk * dbk - nk * d_ab * d_ab) / (na + nb + nk);
          v = w > 0.0 ? std::sqrt(w) : 0.0;
          break;
        }
        case Linkage::Complete: v = pick(dak, dbk, true); break;
        case Linkage::Average: v = (dak * na + dbk * nb) / (na + nb); break;
        case Linkage::Single: v = pick(dak, dbk, false); break;
      }
      to_new[k] = v;
    }
    // The new cluster lives in a's slot; b's slot is never read again.
    for (std::size_t t = 0; t < active.size(); ++t) {
      if (t == bp || t == bq) continue;
      const std::size_t k = active[t].slot;
      dist(a, k) = to_new[k];
      dist(k, a) = to_new[k];
    }
    std::copy(merged.begin(), merged.end(), &centroids(a, 0));
    sizes[a] = total;
    counts[a] += counts[b];
    auto& first = members[a];
    first.insert(first.end(), members[b].begin(), members[b].end());
    members[b] = {};
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bq));
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bp));
    active.push_back({next_id++, a});
    // The new cluster is last: it has no later cluster, and it replaces another row's
    // nearest only when strictly nearer.
    nearest[a] = kNone;
    nearest_distance[a] = kInfinity;
    for (std::size_t t = 0; t + 1 < active.size(); ++t) {
      const std::size_t slot = active[t].slot;
      if (nearest[slot] == a || nearest[slot] == b) {
        rescan(t);
      } else if (to_new[slot] < nearest_distance[slot]) {
        nearest_distance[slot] = to_new[slot];
        nearest[slot] = a;
      }
    }
  }
  out.labels.assign(n, 0);
  for (std::size_t t = 0; t < active.size(); ++t) {
    for (const std::size_t s : members[active[t].slot]) out.labels[s] = t;
  }
  return out;
}

core::ParamMap AgglomerativeClustering::params() const {
  return {{"n_clusters", static_cast<std::int64_t>(n_clusters)}};
}

}  // namespace verided::ml::cluster
