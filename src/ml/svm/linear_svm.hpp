// LinearSVC and LinearSVR: kernel-free machines predicting with x·w + b, fitted by dual
// coordinate descent (one multiplier per sample, each step solved exactly, the samples of a
// pass in a shuffled order from a fixed seed), LinearSVC on tall data by Newton's method. The intercept is the weight of a constant 1
// column appended to x, so it is regularised with w: the reference library's
// intercept_scaling=1. C weighs the summed loss, ½·‖w‖² + C·Σ loss, as in the kernel
// machines and the reference library.
//
// LinearSVC minimises the squared hinge loss, the reference library's default
// LinearSVC(loss="squared_hinge"); with three or more classes it trains one machine per
// class against the rest and the highest score wins, a tie going to the smaller label. With
// more samples than columns it runs Newton's method on the primal instead of the dual (as
// the reference library's dual="auto" does), while a step's dense Hessian stays small
// (primal_suits in the source), converged when the gradient's norm has fallen
// to tol times its first value; the dual has converged when a pass's projected gradients
// span at most tol.
//
// LinearSVR minimises the epsilon-insensitive loss, the reference library's
// LinearSVR(loss="epsilon_insensitive", dual=True); a pass has converged when its summed
// violation of the optimality conditions is at most tol times that of the first pass.
//
// max_iter bounds the passes (Newton steps for the primal); reaching it ends the fit with
// the model reached, as the reference library does (where it warns): the dual's iterates
// are close to the optimum long before its strict test passes, and max_iter 0 returns the
// starting model w = 0, b = 0.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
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
  // x·w + b of the one machine of a two-class model.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  // x·w + b of each class's machine, for more than two classes.
  std::optional<Result<Matrix, MlError>> class_decisions(MatrixView x) const override;

  const std::vector<double>& classes() const { return classes_; }
  // One row per machine: a single row (largest class positive) for two classes, else one
  // per class in class order.
  const Matrix& weights() const { return weights_; }
  const std::vector<double>& intercepts() const { return intercepts_; }
  std::size_t n_features() const { return weights_.cols(); }
  Result<void, MlError> check_fitted_values() const override {
    return core::check_fitted_finite({{"coefficients", weights_.values()}, {"intercept", intercepts_}});
  }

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
  Result<void, MlError> check_fitted_values() const override {
    return core::check_fitted_finite({{"coefficients", weights_}, {"intercept", {&intercept_, 1}}});
  }

 private:
  std::vector<double> weights_;
  double intercept_;
};

struct LinearSvcTraits : core::EstimatorTraits<LinearSvcConfig, core::EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "LinearSVC";
  static Result<LinearSvcModel, MlError> fit(const Config& config, MatrixView x, VectorView y);
};
using LinearSVC = core::ConfiguredEstimator<LinearSvcTraits>;

struct LinearSvrTraits : core::EstimatorTraits<LinearSvrConfig, core::EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "LinearSVR";
  static Result<LinearSvrModel, MlError> fit(const Config& config, MatrixView x, VectorView y);
};
using LinearSVR = core::ConfiguredEstimator<LinearSvrTraits>;

}  // namespace verided::ml::svm

namespace verided::ml::core {
extern template class ConfiguredEstimator<svm::LinearSvcTraits>;
extern template class ConfiguredEstimator<svm::LinearSvrTraits>;
}  // namespace verided::ml::core
