// Mean shift with a flat kernel: every sample is a seed that moves to the mean of the
// samples within bandwidth until it moves no more than tol times the bandwidth; modes closer than half a bandwidth
// to an earlier founding mode join its cluster, and each centre is the mean of its members'
// modes. Without a bandwidth it is estimated as the upper median, over the samples, of the
// distance to the max(n/3, 1)-th nearest other sample. Quadratic time, no spatial index.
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

struct FittedMeanShift {
  std::vector<std::size_t> labels;
  core::Matrix cluster_centers;  // n_clusters × d
  std::size_t n_clusters = 0;
  double bandwidth = 0.0;        // the configured or estimated one
  std::size_t n_iter = 0;        // the most passes any seed ran

  // The nearest centre over the shared leading features; 0.0 for every row without centres.
  Result<std::vector<double>, core::MlError> predict_labels(core::MatrixView x) const;
};

// max_iter is signed so that fit can refuse a negative one taken from a parameter map.
struct MeanShift {
  std::optional<double> bandwidth;
  std::int64_t max_iter = 300;
  // The stop as a share of the bandwidth, so that the fit reads the same at any scale of
  // the data: an absolute distance would stop seeds of tiny data at their first step and
  // never stop seeds of huge data.
  double tol = 1e-3;

  static constexpr std::string_view kName = "MeanShift";  // the Python class name
  using Fitted = FittedMeanShift;
  // check_finite, at least one sample ("input data must have at least 1 sample"), a set
  // bandwidth > 0 (a NaN passes), max_iter not negative.
  Result<FittedMeanShift, core::MlError> fit(core::MatrixView x) const;
  core::ParamMap params() const;  // {"bandwidth": Float|None, "max_iter": Int}
  Result<MeanShift, core::MlError> with_params(const core::ParamMap& map) const;
  bool operator==(const MeanShift&) const = default;
};

}  // namespace verided::ml::cluster
