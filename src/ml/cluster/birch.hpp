// Birch: one pass over the samples condenses them into clustering features (count, linear
// sum, sum of squares) held in a flat list of leaves; a sample joins its closest subcluster
// while the radius stays within threshold, else starts a new one, and a leaf holding more
// than branching_factor entries splits around its two most distant entries. With
// n_clusters set, Ward agglomeration of the subcluster centroids (one point each) then
// groups them into that many clusters. Every sample is labelled with its nearest final
// centre.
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

struct ClusteringFeature {
  std::vector<double> linear_sum;
  std::size_t count = 1;
  double squared_sum = 0.0;
};

// Euclidean distance of the two centroids over the shorter linear sum.
double centroid_distance(const ClusteringFeature& a, const ClusteringFeature& b);

struct FittedBirch {
  std::vector<std::size_t> labels;
  core::Matrix cluster_centers;  // n_clusters × d
  std::size_t n_clusters = 0;

  // The nearest centre over the shared leading features; -1.0 for every row without centres.
  Result<std::vector<double>, core::MlError> predict_labels(core::MatrixView x) const;
};

// Counts are signed so that fit can refuse a negative one taken from a parameter map.
struct Birch {
  std::optional<std::int64_t> n_clusters;
  double threshold = 0.5;
  std::int64_t branching_factor = 50;

  static constexpr std::string_view kName = "Birch";  // the Python class name
  using Fitted = FittedBirch;
  // check_finite, threshold > 0 (a NaN passes), branching_factor >= 2, n_clusters >= 1 when
  // set. An empty x gives no centres. The global step refuses more subclusters than the
  // dense distance matrix takes (kMaxDenseSamples), as AgglomerativeClustering does.
  Result<FittedBirch, core::MlError> fit(core::MatrixView x) const;
  // {"branching_factor": Int, "n_clusters": Int|None, "threshold": Float}
  core::ParamMap params() const;
  Result<Birch, core::MlError> with_params(const core::ParamMap& map) const;
  bool operator==(const Birch&) const = default;
};

}  // namespace verided::ml::cluster
