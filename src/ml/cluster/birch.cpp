/*
 * Builds Birch clusters in one greedy pass over the samples, then merges the resulting subclusters
 * if asked to. A ClusteringFeature holds just a count, a linear sum and a sum of squares, enough
 * to get a centroid or radius and to add two groups without going back to their samples. fit fills
 * the leaves sample by sample, flattens them, hands them to merge_by_ward when n_clusters asks for
 * fewer, and turns what is left into centres. The subclusters depend on the order of the samples,
 * and labels are assigned after the centres are final.
 */
#include "ml/cluster/birch.hpp"

#include <algorithm>
#include <cmath>

#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;
using internal::kFarthest;

namespace {

using Leaf = std::vector<ClusteringFeature>;

// The centroid is linear_sum / count, so count must not be zero; fit starts an entry at 1 and only
// adds to it.
double distance_to_centroid(std::span<const double> v, const ClusteringFeature& e) {
  const std::size_t d = std::min(v.size(), e.linear_sum.size());
  const double count = static_cast<double>(e.count);
  double sum = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    const double diff = v[j] - e.linear_sum[j] / count;
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// Adding the three sums gives the feature of the union, as if its samples had joined one by one,
// up to rounding.
void absorb(ClusteringFeature& into, const ClusteringFeature& other) {
  into.count += other.count;
  const std::size_t d = std::min(into.linear_sum.size(), other.linear_sum.size());
  for (std::size_t j = 0; j < d; ++j) into.linear_sum[j] += other.linear_sum[j];
  into.squared_sum += other.squared_sum;
}

// The old leaf is erased and both halves go to the end, so the indexes of later leaves shift; fit
// uses no leaf index after the call. The leaf needs at least two entries.
void split(std::vector<Leaf>& leaves, std::size_t at) {
  Leaf leaf = std::move(leaves[at]);
  leaves.erase(leaves.begin() + static_cast<std::ptrdiff_t>(at));
  std::size_t sp = 0, sq = 1;
  // Starting below zero lets a pair at distance 0 win, so a leaf of identical centroids still gets
  // its seeds.
  double farthest = -1.0;
  for (std::size_t p = 0; p < leaf.size(); ++p) {
    for (std::size_t q = p + 1; q < leaf.size(); ++q) {
      const double dist = centroid_distance(leaf[p], leaf[q]);
      if (dist > farthest) {
        farthest = dist;
        sp = p;
        sq = q;
      }
    }
  }
  // Copies, because the loop below moves the seeds out of leaf while later entries still have to
  // be measured against them.
  const ClusteringFeature first = leaf[sp], second = leaf[sq];
  Leaf a, b;
  for (std::size_t e = 0; e < leaf.size(); ++e) {
    // The seeds take their own sides without a comparison, so neither half is empty. Other entries
    // go to the nearer seed, a tie to first.
    if (e == sp) {
      a.push_back(std::move(leaf[e]));
    } else if (e == sq) {
      b.push_back(std::move(leaf[e]));
    } else if (centroid_distance(leaf[e], second) >= centroid_distance(leaf[e], first)) {
      a.push_back(std::move(leaf[e]));
    } else {
      b.push_back(std::move(leaf[e]));
    }
  }
  leaves.push_back(std::move(a));
  leaves.push_back(std::move(b));
}

// The global step: Ward agglomeration of the subcluster centroids into k groups, each
// centroid one point whatever its count (so a large subcluster does not pull every merge
// towards itself, as centroid merging does on data without well-apart groups); each
// group's clustering features are summed into one, groups in the order of their first
// subcluster.
Result<void, MlError> merge_by_ward(std::vector<ClusteringFeature>& subclusters, std::size_t k,
                                    std::size_t d) {
  core::Matrix centroids(subclusters.size(), d);
  for (std::size_t c = 0; c < subclusters.size(); ++c) {
    const std::size_t shared = std::min(d, subclusters[c].linear_sum.size());
    const double count = static_cast<double>(subclusters[c].count);
    for (std::size_t j = 0; j < shared; ++j) centroids(c, j) = subclusters[c].linear_sum[j] / count;
  }
  // k must lie in [1, number of subclusters]; fit calls this only when k is smaller than that
  // number.
  auto grouped = AgglomerativeClustering{k, Linkage::Ward}.fit(centroids.view());
  if (!grouped) return unexpected(std::move(grouped.error()));
  constexpr std::size_t kUnseen = static_cast<std::size_t>(-1);
  // Maps the agglomeration's labels to order of first appearance: labels 2, 0, 2, 1 give slots 0,
  // 1, 0, 2.
  std::vector<std::size_t> slot(k, kUnseen);
  std::vector<ClusteringFeature> merged;
  merged.reserve(k);
  for (std::size_t c = 0; c < subclusters.size(); ++c) {
    std::size_t& at = slot[grouped->labels[c]];
    if (at == kUnseen) {
      at = merged.size();
      merged.push_back(std::move(subclusters[c]));
    } else {
      absorb(merged[at], subclusters[c]);
    }
  }
  subclusters = std::move(merged);
  return {};
}

}  // namespace

double centroid_distance(const ClusteringFeature& a, const ClusteringFeature& b) {
  const std::size_t d = std::min(a.linear_sum.size(), b.linear_sum.size());
  const double na = static_cast<double>(a.count), nb = static_cast<double>(b.count);
  double sum = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    const double diff = a.linear_sum[j] / na - b.linear_sum[j] / nb;
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// Each row is copied into one reused buffer because nearest_center takes contiguous values. fit
// labels its samples with the same search, so predicting on the training rows gives the same
// numbers.
Result<std::vector<double>, MlError> FittedBirch::predict_labels(core::MatrixView x) const {
  std::vector<double> out(x.rows, -1.0);
  if (cluster_centers.rows() == 0) return out;
  std::vector<double> row(x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) row[j] = x(i, j);
    out[i] = static_cast<double>(internal::nearest_center(row, cluster_centers));
  }
  return out;
}

Result<FittedBirch, MlError> Birch::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_has_samples(x); !ok) return unexpected(ok.error());
  // A NaN threshold passes here, and since no radius is <= NaN, every sample then starts its own
  // subcluster.
  if (threshold <= 0.0) return unexpected(MlError::invalid_parameter("threshold", "must be > 0"));
  // With at least 2, an overfull leaf has three or more entries, so split finds its two seeds.
  if (branching_factor < 2) {
    return unexpected(MlError::invalid_parameter("branching_factor", "must be >= 2"));
  }
  // The global step must leave at least one cluster.
  if (n_clusters && *n_clusters < 1) {
    return unexpected(MlError::invalid_parameter("n_clusters", "must be >= 1"));
  }
  const std::size_t n = x.rows, d = x.cols;
  FittedBirch out;
  const Matrix rows = Matrix::copy_of(x);
  const auto branching = static_cast<std::size_t>(branching_factor);
  std::vector<Leaf> leaves(1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = rows.row(i);
    double s_v = 0.0;
    for (const double f : v) s_v += f * f;
    std::size_t best_leaf = 0, best_entry = 0;
    bool chosen = false;
    double best = kFarthest;
    for (std::size_t l = 0; l < leaves.size(); ++l) {
      for (std::size_t e = 0; e < leaves[l].size(); ++e) {
        const double dist = distance_to_centroid(v, leaves[l][e]);
        // Strict, so among equally near entries the first met wins, in leaf order and then entry
        // order.
        if (dist < best) {
          best = dist;
          best_leaf = l;
          best_entry = e;
          chosen = true;
        }
      }
    }
    if (chosen) {
      ClusteringFeature& entry = leaves[best_leaf][best_entry];
      const double count = static_cast<double>(entry.count + 1);
      const std::size_t shared = std::min(d, entry.linear_sum.size());
      double mean_norm = 0.0;
      for (std::size_t j = 0; j < shared; ++j) {
        const double m = (entry.linear_sum[j] + v[j]) / count;
        mean_norm += m * m;
      }
      // Squared radius the entry would have with v in it: mean of squares minus squared mean. For
      // 1-D samples 1 and 2 it is 5/2 - 1.5² = 0.25, radius 0.5, which the default threshold still
      // admits; adding 3 gives 14/3 - 4 ≈ 0.67, radius about 0.82, so 3 starts a new entry.
      const double u = (entry.squared_sum + s_v) / count - mean_norm;
      // Rounding can push u slightly below zero, which counts as radius 0. A NaN is kept so that
      // the test below fails and the sample gets its own entry.
      const double radius = u > 0.0 ? std::sqrt(u) : (std::isnan(u) ? u : 0.0);
      if (radius <= threshold) {
        ++entry.count;
        for (std::size_t j = 0; j < shared; ++j) entry.linear_sum[j] += v[j];
        entry.squared_sum += s_v;
        continue;
      }
    }
    // The new entry goes into the leaf of its closest entry, even though that entry could not take
    // it. The first sample finds no entries and opens leaf 0.
    const std::size_t target = chosen ? best_leaf : 0;
    leaves[target].push_back({std::vector<double>(v.begin(), v.end()), 1, s_v});
    if (leaves[target].size() > branching) split(leaves, target);
  }
  std::vector<ClusteringFeature> subclusters;
  for (auto& leaf : leaves) {
    for (auto& entry : leaf) subclusters.push_back(std::move(entry));
  }
  // The cast is sound because n_clusters was checked to be >= 1. If the pass left no more
  // subclusters than asked for, they all stay, so the result can have fewer than n_clusters.
  if (n_clusters && static_cast<std::uint64_t>(*n_clusters) < subclusters.size()) {
    if (auto ok = merge_by_ward(subclusters, static_cast<std::size_t>(*n_clusters), d); !ok) {
      return unexpected(std::move(ok.error()));
    }
  }
  out.n_clusters = subclusters.size();
  out.cluster_centers = Matrix(out.n_clusters, d);
  for (std::size_t c = 0; c < out.n_clusters; ++c) {
    const double count = static_cast<double>(subclusters[c].count);
    const std::size_t shared = std::min(d, subclusters[c].linear_sum.size());
    for (std::size_t j = 0; j < shared; ++j) {
      out.cluster_centers(c, j) = subclusters[c].linear_sum[j] / count;
    }
  }
  out.labels.resize(n);
  // Labels come from the final centres, not from the entry a sample joined, since centroids drift
  // as later samples arrive. A sample may thus end up with another cluster.
  for (std::size_t i = 0; i < n; ++i) out.labels[i] = internal::nearest_center(rows.row(i), out.cluster_centers);
  return out;
}

core::ParamMap Birch::params() const {
  core::ParamMap map{{"branching_factor", branching_factor}, {"threshold", threshold}};
  if (n_clusters) {
    map.emplace("n_clusters", *n_clusters);
  } else {
    map.emplace("n_clusters", core::ParamNone{});
  }
  return map;
}

// Works on a copy, so a failed read leaves this object as it was. Ranges are not checked here but
// in fit.
Result<Birch, MlError> Birch::with_params(const core::ParamMap& map) const {
  Birch next = *this;
  if (auto ok = core::read_param(map, "threshold", next.threshold); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "branching_factor", next.branching_factor); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::read_param(map, "n_clusters", next.n_clusters); !ok) return unexpected(ok.error());
  return next;
}

}  // namespace verided::ml::cluster
