// HDBSCAN: density clustering without a fixed radius. Core distances (the distance to the
// min_samples-th nearest other sample) give the mutual reachability of every pair; its
// minimum spanning tree (Prim's, grown from sample 0) becomes a single-linkage hierarchy,
// which is condensed by min_cluster_size and cut where the clusters are most stable
// (excess of mass; the root only when nothing ever splits, and then every sample is in
// it). A selected cluster holds every sample of the node it was born as. Probabilities are
// 1.0 for labelled samples and 0.0 for noise.
// Memory is quadratic: the fit keeps the n × n distance matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::cluster {

struct FittedHDBSCAN {
  std::vector<std::int64_t> labels;  // 0, 1, … or -1 for noise
  std::vector<double> probabilities;
  std::size_t n_clusters = 0;
};

struct HDBSCAN {
  std::size_t min_cluster_size = 5;
  std::optional<std::size_t> min_samples;  // absent: min_cluster_size
  double cluster_selection_epsilon = 0.0;  // merges at or below this distance are no split

  // check_finite, min_cluster_size >= 2, effective min_samples >= 1, epsilon >= 0.0. Fewer
  // samples than min_cluster_size give all noise without an error.
  Result<FittedHDBSCAN, core::MlError> fit(core::MatrixView x) const;
  // {"cluster_selection_epsilon": Float, "min_cluster_size": Int, "min_samples": Int|None}
  core::ParamMap params() const;
};

}  // namespace verided::ml::cluster
