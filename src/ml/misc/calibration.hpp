// Probability calibration of a binary classifier's decision values: one calibrator per
// consecutive chunk of the training samples (a Platt sigmoid or an increasing isotonic fit),
// averaged at prediction time. Every calibrator is fitted on its own chunk of the same data
// the classifier saw; there is no held-out fold.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/misc/configs.hpp"
#include "ml/misc/isotonic.hpp"

namespace verided::ml::misc {

// P(positive | d) = 1 / (1 + exp(-(a·d + b))).
struct SigmoidCalibrator {
  double a = 0.0, b = 0.0;
};
using Calibrator = std::variant<SigmoidCalibrator, FittedIsotonicRegression>;

// Platt scaling by Newton's method on regularised targets.
Result<SigmoidCalibrator, MlError> fit_sigmoid_calibrator(core::VectorView d, core::VectorView y);

class FittedCalibratedClassifier final : public core::FittedModel {
 public:
  explicit FittedCalibratedClassifier(std::vector<Calibrator> calibrators)
      : calibrators_(std::move(calibrators)) {}
  const std::vector<Calibrator>& calibrators() const { return calibrators_; }

  // n × 2: [P(negative), P(positive)] per decision value.
  core::Matrix predict_proba(core::VectorView d) const;
  // 1.0 where P(positive) >= 0.5, else 0.0; x must have exactly one column.
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;

 private:
  std::vector<Calibrator> calibrators_;
};

Result<FittedCalibratedClassifier, MlError> fit_calibrated(const CalibratedClassifierConfig& config,
                                                           core::VectorView d, core::VectorView y);

// The estimator-contract fit: x is one column of decision values.
Result<std::unique_ptr<core::FittedModel>, MlError> fit_calibrated_estimator(
    const CalibratedClassifierConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options);

}  // namespace verided::ml::misc
