// Isotonic regression: the least-squares monotone fit of one input variable by pooling
// adjacent violators. The fitted model is a short knot table read by linear interpolation;
// probability calibration uses the same fit as one of its calibrators.
#pragma once

#include <memory>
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

  // Knot positions (non-decreasing) and the fitted value at each, in the caller's
  // orientation. A knot sits at the midpoint of a pooled block, so a training x inside a
  // block interpolates between neighbouring knots rather than returning the block value.
  const std::vector<double>& x_thresholds() const { return x_thresholds_; }
  const std::vector<double>& y_thresholds() const { return y_thresholds_; }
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

// The fit on one input column; x and y of equal, non-zero length.
Result<FittedIsotonicRegression, MlError> fit_isotonic(const IsotonicConfig& config,
                                                       core::VectorView x, core::VectorView y);

// The estimator-contract fit: x must have exactly one column.
Result<std::unique_ptr<core::FittedModel>, MlError> fit_isotonic_estimator(
    const IsotonicConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options);

}  // namespace verided::ml::misc
