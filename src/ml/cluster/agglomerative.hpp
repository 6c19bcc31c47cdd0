// Bottom-up hierarchical clustering: every sample starts as its own cluster and the two
// closest active clusters merge until n_clusters remain. The pair is the first at the
// smallest distance in id order (ties to the pair met first, NaN never wins), and the
// merged cluster's distances follow the Lance-Williams rule of the linkage. Labels number
// the surviving clusters by ascending id: unmerged samples first, then merged clusters in
// creation order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::cluster {

enum class Linkage : std::uint8_t { Ward = 0, Complete = 1, Average = 2, Single = 3 };

// Samples are clusters 0 … n-1; merge t creates cluster n + t.
struct Merge {
  std::size_t first = 0;   // the smaller id
  std::size_t second = 0;
  double distance = 0.0;
  std::size_t size = 0;    // samples in the new cluster
  bool operator==(const Merge&) const = default;
};

struct FittedAgglomerativeClustering {
  std::vector<Merge> merges;
  std::vector<std::size_t> labels;
  std::size_t n_clusters = 0;
  std::size_t n_samples = 0;
};

struct AgglomerativeClustering {
  std::size_t n_clusters = 2;
  Linkage linkage = Linkage::Ward;

  // check_finite, then n_clusters in [1, n] ("must be in [1, {n}], got {k}"). The distance
  // matrix is n × n (refused above the dense-matrix limit); each cluster keeps its nearest
  // later cluster, so a merge costs a pass over the active clusters plus the rows it changes.
  Result<FittedAgglomerativeClustering, core::MlError> fit(core::MatrixView x) const;
  core::ParamMap params() const;  // {"n_clusters": Int}
};

}  // namespace verided::ml::cluster
