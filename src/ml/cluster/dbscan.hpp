// DBSCAN: points with at least min_samples points (themselves counted) within eps are core
// points; core points within eps of each other share a cluster, other points within eps of
// one of its core points join it as border points, the rest is noise (-1). Clusters are
// numbered by their lowest-indexed core point, and a border point reachable from two
// clusters belongs to the lower-numbered one. Memory is quadratic: the fit keeps the full
// n × n distance matrix (see internal/dense.hpp for its size limit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::cluster {

struct FittedDBSCAN {
  std::vector<std::size_t> core_sample_indices;  // ascending
  std::vector<std::int64_t> labels;              // 0, 1, … or -1 for noise
  std::size_t n_clusters = 0;
};

struct DBSCAN {
  double eps = 0.5;              // inclusive radius
  std::size_t min_samples = 5;   // neighbours, the point itself counted

  // check_finite, eps > 0 ("must be > 0"; a NaN eps passes and makes every point noise),
  // min_samples >= 1. An empty x is no error.
  Result<FittedDBSCAN, core::MlError> fit(core::MatrixView x) const;
  core::ParamMap params() const;  // {"eps": Float, "min_samples": Int}
};

}  // namespace verided::ml::cluster
