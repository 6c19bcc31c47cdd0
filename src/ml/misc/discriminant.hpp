// Gaussian classifiers: linear discriminant analysis (one covariance pooled over the
// classes, optionally shrunk toward a scaled identity) and quadratic discriminant analysis
// (one covariance per class). Labels are grouped as naive Bayes groups them; predictions
// take the last class of greatest score. Fitted models are immutable.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

struct FittedLinearDiscriminant final : core::FittedModel {
  std::vector<double> priors;
  std::vector<double> classes;
  core::Matrix projection;   // n_comp × p, left singular vectors of pinv(S)·B
  core::Matrix class_means;  // k × p
  std::vector<double> overall_mean;
  core::Matrix coefficients;  // k × p
  std::vector<double> intercepts;
  // The intercepts of the scores taken about overall_mean (intercepts less coefficients ·
  // overall_mean, without that product's rounding).
  std::vector<double> intercepts_about_mean;
  std::size_t n_features = 0;

  // x·coefficientsᵀ + intercepts, m × k, taken as (x - overall_mean)·coefficientsᵀ +
  // intercepts_about_mean: on rows shifted by 1e9 the products with x are of 1e9 × each
  // coefficient, and their rounding is larger than the differences between classes.
  Result<core::Matrix, MlError> decision_function(core::MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(core::MatrixView x) const override {
    return core::two_class_decision(decision_function(x));
  }
  std::optional<Result<core::Matrix, MlError>> class_decisions(core::MatrixView x) const override {
    return decision_function(x);
  }
  // The logistic of the two-class decision, the softmax of the scores for more classes.
  std::optional<Result<core::Matrix, MlError>> class_probabilities(core::MatrixView x) const override;
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  Result<void, MlError> check_fitted_values() const override { return core::check_record_finite(*this); }
};

struct FittedQuadraticDiscriminant final : core::FittedModel {
  std::vector<core::Matrix> covariances;  // regularised, p × p each
  std::vector<double> priors;
  std::vector<double> classes;
  std::vector<core::Matrix> precisions;
  std::vector<double> log_determinants;
  core::Matrix class_means;  // k × p
  std::size_t n_features = 0;

  // Each class's log prior plus log likelihood, m × k.
  Result<core::Matrix, MlError> decision_function(core::MatrixView x) const;
  Result<core::Matrix, MlError> predict_proba(core::MatrixView x) const;
  std::optional<Result<core::Matrix, MlError>> class_probabilities(core::MatrixView x) const override {
    return predict_proba(x);
  }
  // The log-posterior difference, whose sign gives the class, as the reference ranks it.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(core::MatrixView x) const override {
    return core::two_class_decision(decision_function(x));
  }
  std::optional<Result<core::Matrix, MlError>> class_decisions(core::MatrixView x) const override {
    return decision_function(x);
  }
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  // Class means, covariances and precisions finite: rows near the largest double overflow
  // when centred or squared, and every posterior would then be NaN.
  Result<void, MlError> check_fitted_values() const override;
};

// InvalidInput "LDA requires at least 2 classes"; with no more samples than classes the
// pooled covariance has no degrees of freedom: InvalidInput "LDA requires more samples than
// classes".
Result<FittedLinearDiscriminant, MlError> fit_lda(const LdaConfig& config, core::MatrixView x,
                                                  core::VectorView y);
// InvalidInput "QDA requires at least 2 classes". A class covariance that is singular (a
// class of one sample with reg_param 0, constant features) has its eigenvalues floored at
// 1e-12 of the largest eigenvalue of all class covariances, so that its log-determinant and
// precision stay finite instead of turning every posterior into NaN.
Result<FittedQuadraticDiscriminant, MlError> fit_qda(const QdaConfig& config, core::MatrixView x,
                                                     core::VectorView y);

}  // namespace verided::ml::misc
