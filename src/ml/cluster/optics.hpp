// OPTICS: orders the samples by density reachability (a walk that always visits the seed of
// smallest reachability next, the most recently appended among equals) and cuts clusters
// out of the reachability profile by the xi steep-area rule, or, when that finds none, by
// runs below twice the upper median reachability. Memory is quadratic: the fit keeps the
// n × n distance matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::cluster {

struct FittedOPTICS {
  std::vector<std::size_t> ordering;   // sample indices in visit order
  std::vector<double> reachability;    // in visit order; +inf where a walk starts
  std::vector<double> core_distances;  // in sample order; +inf for non-core samples
  std::vector<std::int64_t> labels;    // -1 for noise
  std::size_t n_clusters = 0;

  // The training labels as f64. They describe the training rows only: x of another row
  // count fails with ShapeMismatch ("{n} samples" / "{rows} samples"); x is not read.
  Result<std::vector<double>, core::MlError> predict_labels(core::MatrixView x) const;
};

// min_samples is signed so that fit can refuse a negative one taken from a parameter map.
struct OPTICS {
  std::int64_t min_samples = 5;  // the sample itself counted
  double max_eps = std::numeric_limits<double>::infinity();
  double xi = 0.05;

  static constexpr std::string_view kName = "OPTICS";  // the Python class name
  using Fitted = FittedOPTICS;
  // check_finite, min_samples >= 1, max_eps > 0 ("must be > 0 or INFINITY"), xi in (0, 1).
  // With min_samples 1 every sample is its own nearest neighbour: core distance 0.
  Result<FittedOPTICS, core::MlError> fit(core::MatrixView x) const;
  core::ParamMap params() const;  // {"max_eps": Float, "min_samples": Int, "xi": Float}
  Result<OPTICS, core::MlError> with_params(const core::ParamMap& map) const;
  bool operator==(const OPTICS&) const = default;
};

}  // namespace verided::ml::cluster
