// The RANSAC regressor's fit: ordinary least squares on random subsets of the samples, the
// candidate explaining the most samples within a residual threshold wins, and a final least-
// squares fit on that consensus set alone gives the model, so samples outside it have no
// say. The subset draws come from the generator seeded by `random_state` at each fit: the
// same configuration and data always give the same model.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::MatrixView;
using core::VectorView;

struct FittedRANSACRegressor {
  std::vector<bool> inlier_mask;  // per training sample, in training order
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_trials = 0;  // always max_trials
  std::size_t n_features = 0;
};

// x·coef + intercept after the "{} features" column-count check.
Result<std::vector<double>, MlError> predict(const FittedRANSACRegressor& model, MatrixView x);

namespace robust {

// check_x_y, check_finite on x (y is not scanned), then a non-negative max_trials. Subsets
// hold min(n, max(1, min_samples or p + 1)) samples: the first entries of an index list that
// every trial shuffles further (Fisher–Yates from the end, never reset). A sample is an
// inlier of a candidate when |y_i − prediction_i| <= the threshold: residual_threshold, or 3
// times the upper middle of the sorted |y_i − mean(y)| (at least 1e-10). Every trial runs; a
// candidate replaces the best only with strictly more inliers, and a candidate whose fit
// fails counts as tried. With no consensus set of at least the subset size:
// ConvergenceFailed (max_trials, "RANSAC could not find a valid consensus set").
Result<FittedRANSACRegressor, MlError> fit_ransac(const RANSACRegressorConfig& config,
                                                  MatrixView x, VectorView y);

}  // namespace robust
}  // namespace verided::ml::linear
