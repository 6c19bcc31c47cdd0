// Affinity propagation: exemplars chosen by damped responsibility and availability messages
// over the dense negative squared distances, the preference (by default the median of the
// off-diagonal similarities) on the diagonal. Deterministic and single-threaded; memory is
// quadratic (several n × n matrices).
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

struct FittedAffinityPropagation {
  std::vector<std::size_t> exemplar_indices;  // ascending
  core::Matrix cluster_centers;               // the exemplar rows, in that order
  std::vector<std::int64_t> labels;           // position of the exemplar, or -1 without any
  std::size_t n_clusters = 0;
  std::size_t n_iter = 0;
  // Whether the exemplar set, not empty, held for convergence_iter iterations before
  // max_iter. An unconverged run keeps its last exemplars, possibly none.
  bool converged = false;

  // The nearest centre over the shared leading features (lowest index on ties); -1.0 for
  // every row when there is no centre.
  Result<std::vector<double>, core::MlError> predict_labels(core::MatrixView x) const;
};

// Counts are signed so that fit can refuse a negative one taken from a parameter map.
struct AffinityPropagation {
  double damping = 0.5;  // in [0.5, 1.0)
  std::int64_t max_iter = 200;
  std::int64_t convergence_iter = 15;
  std::optional<double> preference;

  static constexpr std::string_view kName = "AffinityPropagation";  // the Python class name
  using Fitted = FittedAffinityPropagation;
  // check_finite, damping in [0.5, 1.0) (a NaN passes), max_iter >= 1, convergence_iter
  // not negative, the dense-matrix limit. An unconverged run is a normal result with
  // `converged` false; the caller decides how to report it.
  Result<FittedAffinityPropagation, core::MlError> fit(core::MatrixView x) const;
  // {"convergence_iter": Int, "damping": Float, "max_iter": Int, "preference": Float|None}
  core::ParamMap params() const;
  Result<AffinityPropagation, core::MlError> with_params(const core::ParamMap& map) const;
  bool operator==(const AffinityPropagation&) const = default;
};

}  // namespace verided::ml::cluster
