// The stochastic-gradient regressor: y ≈ x·coef + intercept, one pass over the rows per
// epoch (reshuffled from the previous epoch's order when `shuffle` is set), one gradient
// step of the squared-error, Huber or epsilon-insensitive loss per row followed by the
// penalty step, the classifier's step-size schedules, and a stop once an epoch's mean loss
// falls below tol (never after the first epoch).
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::MatrixView;
using core::VectorView;

struct FittedSGDRegressor {
  std::vector<double> coef;  // the running mean of the weights when fitted with `average`
  double intercept = 0.0;    // 0 without fit_intercept
  std::size_t n_features = 0;
  std::uint64_t n_iter = 0;  // epochs run
};

// x·coef + intercept after the "{} features" column-count check.
Result<std::vector<double>, MlError> predict(const FittedSGDRegressor& model, MatrixView x);

namespace sgd {

// check_x_y, check_finite on x (y and the weights are not scanned), a non-negative
// max_iter, a positive alpha for the optimal schedule, then one sample weight per row when
// the options carry them (ShapeMismatch "X has {} samples" / "sample_weight has {} samples");
// the class weights are not read. Each row's step is (weight·rate)·dloss, dloss = r for the
// squared error (r = prediction − y), r clipped to ±epsilon for Huber, sign(r) beyond
// epsilon (else 0) for epsilon-insensitive; the epoch's mean loss is the weighted sum over
// the row count. Values that turn non-finite (from y, the weights or the settings) flow
// into the weights without an error. With `average` the model is the running mean of the
// weights and intercept after every step.
Result<FittedSGDRegressor, MlError> fit_regressor(const SGDRegressorConfig& config, MatrixView x,
                                                  VectorView y, const core::FitOptions& options);

}  // namespace sgd
}  // namespace verided::ml::linear
