// LinearSVC and LinearSVR: kernel-free machines fitted by full-batch subgradient descent on
// the primal with a fixed step, predicting with x·w + b. Reaching max_iter epochs ends a fit
// normally (no convergence error). LinearSVC with three or more classes trains one weight
// vector per class against the rest; the highest score wins, a tie going to the smaller label.
//
// The fixed step is small on large data: LinearSVR steps by 1 / (n + 1/C) along a gradient
// whose norm is at most about the mean row norm, so an epoch moves w by roughly 1/n of that
// and max_iter epochs by max_iter/n of it. At 10,000 rows and the default 1,000 epochs w
// travels a tenth of the way a unit-scale solution needs and the fit ends far short of its
// optimum (R² near 0.1 where coordinate descent reaches 0.7). LinearSVC's step of
// 1 / (n·C + 1) is as short, but a classifier needs only the direction of w, which the first
// epochs find. More epochs are the remedy, not a different descent. C weighs the mean loss
// ((1/2C)·‖w‖² + mean loss), so it matches n·C in the summed form ½·‖w‖² + C·Σ loss.
#pragma once

#include <memory>
#include <vector>

#include "core/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/svm/kernel.hpp"
#include "ml/svm/params.hpp"

namespace verided::ml::svm {

class LinearSvcModel final : public core::FittedModel {
 public:
  LinearSvcModel(std::vector<double> classes, Matrix weights, std::vector<double> intercepts)
      : classes_(std::move(classes)),
        weights_(std::move(weights)),
        intercepts_(std::move(intercepts)) {}

  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  const std::vector<double>& classes() const { return classes_; }
  // One row per machine: a single row (largest class positive) for two classes, else one
  // per class in class order.
  const Matrix& weights() const { return weights_; }
  const std::vector<double>& intercepts() const { return intercepts_; }
  std::size_t n_features() const { return weights_.cols(); }

 private:
  std::vector<double> classes_;
  Matrix weights_;
  std::vector<double> intercepts_;
};

class LinearSvrModel final : public core::FittedModel {
 public:
  LinearSvrModel(std::vector<double> weights, double intercept)
      : weights_(std::move(weights)), intercept_(intercept) {}

  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  const std::vector<double>& weights() const { return weights_; }
  double intercept() const { return intercept_; }
  std::size_t n_features() const { return weights_.size(); }

 private:
  std::vector<double> weights_;
  double intercept_;
};

class LinearSVC final : public core::Estimator {
 public:
  LinearSVC() = default;
  explicit LinearSVC(LinearSvcConfig config) : config_(config) {}
  const LinearSvcConfig& config() const { return config_; }

  Result<LinearSvcModel, MlError> fit(MatrixView x, VectorView y) const;
  Result<std::unique_ptr<core::FittedModel>, MlError> fit(
      MatrixView x, VectorView y, const core::FitOptions& options) const override;
  core::ParamMap params() const override { return config_.params(); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const core::ParamMap& map) const override;
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<LinearSVC>(*this);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Classifier; }

 private:
  LinearSvcConfig config_;
};

class LinearSVR final : public core::Estimator {
 public:
  LinearSVR() = default;
  explicit LinearSVR(LinearSvrConfig config) : config_(config) {}
  const LinearSvrConfig& config() const { return config_; }

  Result<LinearSvrModel, MlError> fit(MatrixView x, VectorView y) const;
  Result<std::unique_ptr<core::FittedModel>, MlError> fit(
      MatrixView x, VectorView y, const core::FitOptions& options) const override;
  core::ParamMap params() const override { return config_.params(); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const core::ParamMap& map) const override;
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<LinearSVR>(*this);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Regressor; }

 private:
  LinearSvrConfig config_;
};

}  // namespace verided::ml::svm
