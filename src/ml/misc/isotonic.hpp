// Isotonic regression: the weighted least-squares monotone fit of one input variable by
// pooling adjacent violators. Samples sharing an x are one point (their weighted mean y);
// the fitted value of every distinct x is kept, except the points inside a run of equal
// values, so the knot table read by linear interpolation returns each training x's fitted
// value. Probability calibration uses the same fit as one of its calibrators.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

class FittedIsotonicRegression final : public core::FittedModel {
 public:
  FittedIsotonicRegression(std::vector<double> x_thresholds, std::vector<double> y_thresholds,
                           bool increasing, OutOfBounds out_of_bounds)
      : x_thresholds_(std::move(x_thresholds)),
        y_thresholds_(std::move(y_thresholds)),
        increasing_(increasing),
        out_of_bounds_(out_of_bounds) {}

  // Knot positions (ascending) and the fitted value at each, in the caller's orientation:
  // the first and last distinct x of every run of equal fitted values.
  const std::vector<double>& x_thresholds() const { return x_thresholds_; }
  const std::vector<double>& y_thresholds() const { return y_thresholds_; }
  // The direction fitted (the one found from the data under auto_direction).
  bool increasing() const { return increasing_; }
  OutOfBounds out_of_bounds() const { return out_of_bounds_; }

  Result<double, MlError> predict_one(double x) const;
  Result<std::vector<double>, MlError> predict_values(core::VectorView x) const;
  // x must have exactly one column.
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;

 private:
  std::vector<double> x_thresholds_, y_thresholds_;
  bool increasing_;
  OutOfBounds out_of_bounds_;
};

// The fit on one input column; x and y of equal, non-zero length; weights (default 1)
// finite and non-negative, one per sample, the samples of weight 0 left out. Fitted values
// are clipped to [y_min, y_max].
Result<FittedIsotonicRegression, MlError> fit_isotonic(
    const IsotonicConfig& config, core::VectorView x, core::VectorView y,
    std::optional<core::VectorView> sample_weight = std::nullopt);

// The estimator-contract fit: x must have exactly one column.
Result<std::unique_ptr<core::FittedModel>, MlError> fit_isotonic_estimator(
    const IsotonicConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options);

}  // namespace verided::ml::misc
