#include "ml/cluster/hdbscan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct MstEdge {
  std::size_t from, to;
  double weight;
};

struct SingleLinkageMerge {
  std::size_t left, right;
  double distance;
  std::size_t size;
};

class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void unite(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    if (rank_[ra] < rank_[rb]) {
      parent_[ra] = rb;
    } else if (rank_[ra] > rank_[rb]) {
      parent_[rb] = ra;
    } else {
      parent_[rb] = ra;
      ++rank_[ra];
    }
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> rank_;
};

// The hierarchy with its nodes' sizes; member lists are read off the merges on demand
// (left subtree before right), which keeps memory linear in an unbalanced hierarchy.
struct Hierarchy {
  std::size_t n = 0;
  std::vector<SingleLinkageMerge> merges;
  std::vector<std::size_t> sizes;

  std::vector<std::size_t> members(std::size_t node) const {
    std::vector<std::size_t> out;
    std::vector<std::size_t> stack{node};
    while (!stack.empty()) {
      const std::size_t v = stack.back();
      stack.pop_back();
      if (v < n) {
        out.push_back(v);
        continue;
      }
      const auto& m = merges[v - n];
      stack.push_back(m.right);
      stack.push_back(m.left);
    }
    return out;
  }
};

// A cluster of the condensed tree: born at a true split (the root at lambda 0), it loses
// samples as small groups fall out of it and ends when it splits or runs out of samples.
struct CondensedCluster {
  std::size_t node;  // the hierarchy node it was born as; its members are the cluster's samples
  std::vector<std::size_t> children;
  double lambda_birth = 0.0;
  // Σ over its samples of (lambda at which the sample left it − lambda_birth), where
  // leaving means falling out in a small group or going on into a child cluster.
  double stability = 0.0;
};

FittedHDBSCAN all_labelled(std::size_t n) {
  return {std::vector<std::int64_t>(n, 0), std::vector<double>(n, 1.0), 1};
}

// Samples leaving cluster c at `lambda`; an infinite lambda (a merge at distance 0) after
// an infinite birth adds nothing rather than NaN.
void add_departures(CondensedCluster& c, std::size_t count, double lambda) {
  if (lambda > c.lambda_birth) c.stability += static_cast<double>(count) * (lambda - c.lambda_birth);
}

// The condensed tree, walked top-down over the merges (a node after its parent).
std::vector<CondensedCluster> condense(const Hierarchy& h, std::size_t min_cluster_size, double epsilon) {
  const std::size_t n = h.n, e = h.merges.size();
  auto large = [&](std::size_t node) { return h.sizes[node] >= min_cluster_size; };
  std::vector<CondensedCluster> clusters;
  std::vector<std::int64_t> cluster_of(n + e, -1);
  const std::size_t root = n + e - 1;
  clusters.push_back({root, {}, 0.0, 0.0});
  cluster_of[root] = 0;
  for (std::size_t k = e; k >= 1; --k) {
    const std::size_t node = n + k - 1;
    if (cluster_of[node] < 0) continue;
    const auto c = static_cast<std::size_t>(cluster_of[node]);
    const auto& merge = h.merges[k - 1];
    const double lambda = merge.distance > 0.0 ? 1.0 / merge.distance : kInf;
    const bool left_large = large(merge.left), right_large = large(merge.right);
    if (left_large && right_large && merge.distance > epsilon) {
      add_departures(clusters[c], h.sizes[node], lambda);
      const std::size_t a = clusters.size();
      clusters.push_back({merge.left, {}, lambda, 0.0});
      clusters.push_back({merge.right, {}, lambda, 0.0});
      cluster_of[merge.left] = static_cast<std::int64_t>(a);
      cluster_of[merge.right] = static_cast<std::int64_t>(a + 1);
      clusters[c].children = {a, a + 1};
    } else if (left_large && right_large) {
      // Within epsilon, or an epsilon that compares with nothing (NaN): no split.
      cluster_of[merge.left] = cluster_of[merge.right] = static_cast<std::int64_t>(c);
    } else if (left_large) {
      add_departures(clusters[c], h.sizes[merge.right], lambda);
      cluster_of[merge.left] = static_cast<std::int64_t>(c);
    } else if (right_large) {
      add_departures(clusters[c], h.sizes[merge.left], lambda);
      cluster_of[merge.right] = static_cast<std::int64_t>(c);
    } else {
      add_departures(clusters[c], h.sizes[node], lambda);
    }
  }
  return clusters;
}

// Excess of mass: bottom-up, a cluster is kept when its own stability is at least the best
// its descendants reach. The root is kept only when it never splits: a hierarchy that does
// split is reported as its clusters, never as the whole data set in one.
std::vector<char> select_clusters(std::vector<CondensedCluster>& clusters) {
  std::vector<char> selected(clusters.size(), 0);
  for (std::size_t i = clusters.size(); i-- > 0;) {
    auto& cluster = clusters[i];
    if (cluster.children.empty()) {
      selected[i] = 1;
      continue;
    }
    double children_sum = -0.0;
    for (const auto child : cluster.children) children_sum += clusters[child].stability;
    if (i != 0 && children_sum <= cluster.stability) {
      selected[i] = 1;
      std::vector<std::size_t> stack(cluster.children.begin(), cluster.children.end());
      while (!stack.empty()) {
        const std::size_t v = stack.back();
        stack.pop_back();
        selected[v] = 0;
        stack.insert(stack.end(), clusters[v].children.begin(), clusters[v].children.end());
      }
    } else {
      cluster.stability = children_sum;
    }
  }
  return selected;
}

// Every sample of a selected cluster's birth node carries its label, the samples that fell
// out of it on the way down included; the rest (fallen out above any selected cluster) is
// noise. Labels follow the creation order of the clusters.
FittedHDBSCAN extract(const Hierarchy& h, std::size_t min_cluster_size, double epsilon) {
  std::vector<CondensedCluster> clusters = condense(h, min_cluster_size, epsilon);
  const std::vector<char> selected = select_clusters(clusters);
  FittedHDBSCAN out{std::vector<std::int64_t>(h.n, -1), std::vector<double>(h.n, 0.0), 0};
  std::int64_t counter = 0;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (!selected[i]) continue;
    for (const auto s : h.members(clusters[i].node)) {
      out.labels[s] = counter;
      out.probabilities[s] = 1.0;
    }
    ++counter;
  }
  out.n_clusters = static_cast<std::size_t>(counter);
  return out;
}

}  // namespace

namespace {

// Each sample's distance to its `m`-th nearest other sample.
Result<std::vector<double>, MlError> core_distances(const Matrix& d, std::size_t m) {
  const std::size_t n = d.rows();
  std::vector<double> core_distance(n);
  std::vector<double> others;
  const std::size_t position = std::min(m - 1, n - 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
    others.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) others.push_back(d(i, j));
    }
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(position),
                     others.end());
    core_distance[i] = others[position];
  }
  return core_distance;
}

// The minimum spanning tree of the mutual reachability graph (Prim's, dense), its edges in
// the order they join the tree.
Result<std::vector<MstEdge>, MlError> reachability_tree(const Matrix& d,
                                                        const std::vector<double>& core_distance) {
  const std::size_t n = d.rows();
  auto reach = [&](std::size_t i, std::size_t j) {
    return std::max({d(i, j), core_distance[i], core_distance[j]});
  };
  std::vector<MstEdge> edges;
  std::vector<char> in_tree(n, 0);
  std::vector<double> key(n, kInf);
  std::vector<std::size_t> attach(n, 0);
  in_tree[0] = 1;
  for (std::size_t k = 1; k < n; ++k) key[k] = reach(0, k);
  while (edges.size() + 1 < n) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(edges.size()));
    std::size_t v = n;
    double best = kInf;
    for (std::size_t k = 0; k < n; ++k) {
      if (!in_tree[k] && key[k] < best) {
        best = key[k];
        v = k;
      }
    }
    if (v == n) break;
    in_tree[v] = 1;
    edges.push_back({attach[v], v, key[v]});
    for (std::size_t u = 0; u < n; ++u) {
      if (in_tree[u]) continue;
      const double r = reach(v, u);
      if (r < key[u]) {
        key[u] = r;
        attach[u] = v;
      }
    }
  }
  return edges;
}

// The single-linkage hierarchy of the tree: its edges merged lightest first.
Hierarchy hierarchy_of(std::vector<MstEdge> edges, std::size_t n) {
  std::stable_sort(edges.begin(), edges.end(),
                   [](const MstEdge& a, const MstEdge& b) { return a.weight < b.weight; });
  Hierarchy h;
  h.n = n;
  h.sizes.assign(n, 1);
  UnionFind sets(n);
  std::vector<std::size_t> node_of(n);
  std::iota(node_of.begin(), node_of.end(), std::size_t{0});
  for (const auto& edge : edges) {
    const std::size_t ra = sets.find(edge.from), rb = sets.find(edge.to);
    if (ra == rb) continue;
    const std::size_t left = node_of[ra], right = node_of[rb];
    const std::size_t size = h.sizes[left] + h.sizes[right];
    h.merges.push_back({left, right, edge.weight, size});
    h.sizes.push_back(size);
    sets.unite(edge.from, edge.to);
    node_of[sets.find(edge.from)] = n + h.merges.size() - 1;
  }
  return h;
}

}  // namespace

Result<FittedHDBSCAN, MlError> HDBSCAN::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_has_samples(x); !ok) return unexpected(ok.error());
  if (min_cluster_size < 2) {
    return unexpected(MlError::invalid_parameter("min_cluster_size", "must be >= 2"));
  }
  const std::size_t m = min_samples.value_or(min_cluster_size);
  if (m == 0) return unexpected(MlError::invalid_parameter("min_samples", "must be >= 1"));
  if (cluster_selection_epsilon < 0.0) {
    return unexpected(
        MlError::invalid_parameter("cluster_selection_epsilon", "must be >= 0.0"));
  }
  const std::size_t n = x.rows;
  if (n < min_cluster_size) {
    return FittedHDBSCAN{std::vector<std::int64_t>(n, -1), std::vector<double>(n, 0.0), 0};
  }
  auto distances = internal::pairwise_distances(x);
  if (!distances) return unexpected(distances.error());
  auto core_distance = core_distances(*distances, m);
  if (!core_distance) return unexpected(core_distance.error());
  auto edges = reachability_tree(*distances, *core_distance);
  if (!edges) return unexpected(edges.error());
  if (edges->empty()) return all_labelled(n);
  return extract(hierarchy_of(std::move(*edges), n), min_cluster_size, cluster_selection_epsilon);
}

core::ParamMap HDBSCAN::params() const {
  core::ParamMap map{{"cluster_selection_epsilon", cluster_selection_epsilon},
                     {"min_cluster_size", static_cast<std::int64_t>(min_cluster_size)}};
  if (min_samples) {
    map.emplace("min_samples", static_cast<std::int64_t>(*min_samples));
  } else {
    map.emplace("min_samples", core::ParamNone{});
  }
  return map;
}

}  // namespace verided::ml::cluster
