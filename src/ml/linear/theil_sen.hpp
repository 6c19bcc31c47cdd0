// The Theil-Sen regressor's fit: many elementary slope estimates, from every pair of samples
// (one feature, or two samples, and at most 50 samples) or from least-squares fits on
// `max_subpopulation` random subsets of p + 1 samples, reduced feature by feature to their
// median; the intercept is the median of the matching intercept estimates. A minority of
// gross outliers cannot move the medians far. The subset draws come from the generator
// seeded by `random_state` at each fit, so equal settings and data give equal models.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::MatrixView;
using core::VectorView;

struct FittedTheilSenRegressor {
  std::vector<double> coef;
  double intercept = 0.0;  // 0 without fit_intercept
  std::size_t n_features = 0;
};

// x·coef + intercept after the "{} features" column-count check.
Result<std::vector<double>, MlError> predict(const FittedTheilSenRegressor& model, MatrixView x);

namespace robust {

// check_x_y, check_finite on x (y is not scanned), at least two samples (InvalidInput
// "TheilSen requires at least 2 samples"), a non-negative max_subpopulation.
// Pair mode, for a < b in lexicographic order: Δ = x_b − x_a; when Δ·Δ > 1e-15 the slope is
// Δ·(y_b − y_a)/(Δ·Δ), the minimum-norm solution of Δ·w = y_b − y_a, and the intercept
// estimate y_a − x_a·w. Subset mode: the first p + 1 entries of an index list that every draw
// shuffles further (as RANSAC's), fitted by ordinary least squares; a failed fit gives
// nothing. Medians: the middle value, or the mean of the two middle ones. Without any
// estimate: ConvergenceFailed (0, "TheilSen could not compute any slopes").
Result<FittedTheilSenRegressor, MlError> fit_theil_sen(const TheilSenRegressorConfig& config,
                                                       MatrixView x, VectorView y);

}  // namespace robust
}  // namespace verided::ml::linear
