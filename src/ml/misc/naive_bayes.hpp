// Naive Bayes classifiers over dense rows: Gaussian (a normal law per class and feature),
// multinomial (count-like features) and Bernoulli (features cut to 0/1 at a threshold).
// Each distinct label is a class (core/class_labels.hpp), classes taken in ascending order;
// a prediction is the first class with the strictly greatest score, the first class when
// none scores above -inf. Gaussian variances are smoothed by var_smoothing times the largest
// variance of a feature over all of x. Fitted models are immutable and may predict from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

using core::Matrix;
using core::MatrixView;
using core::VectorView;

using core::ClassGroups;
using core::group_by_class;

// The dimension-mismatch error of every predict here: "{} features" expected / got.
Result<void, MlError> check_features(std::size_t expected, std::size_t got);

struct FittedGaussianNB final : core::FittedModel {
  std::vector<double> class_log_priors;
  std::vector<double> classes;
  Matrix class_means;      // k × p
  Matrix class_variances;  // k × p, smoothed
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // Two classes: the greater class's probability, as the multiclass wrappers rank members.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  bool binary_scores_are_shares() const override { return true; }
  // Each class's posterior probability (the joint log-likelihoods' row softmax).
  std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const override;
  Result<void, MlError> check_fitted_values() const override { return core::check_record_finite(*this); }
};

struct FittedMultinomialNB final : core::FittedModel {
  std::vector<double> class_log_priors;
  std::vector<double> classes;
  std::vector<double> class_counts;
  Matrix feature_log_probs;  // k × p
  Matrix feature_counts;     // k × p
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // Two classes: the greater class's probability, as the multiclass wrappers rank members.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  bool binary_scores_are_shares() const override { return true; }
  // Each class's posterior probability (the joint log-likelihoods' row softmax).
  std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const override;
};

struct FittedBernoulliNB final : core::FittedModel {
  std::optional<double> binarize;
  std::vector<double> class_log_priors;
  std::vector<double> classes;
  std::vector<double> class_counts;
  Matrix feature_log_probs;  // k × p
  Matrix feature_counts;     // k × p, of the binarised rows
  std::size_t n_features = 0;
  double alpha = 1.0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // Two classes: the greater class's probability, as the multiclass wrappers rank members.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  bool binary_scores_are_shares() const override { return true; }
  // Each class's posterior probability (the joint log-likelihoods' row softmax).
  std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const override;
};

Result<FittedGaussianNB, MlError> fit_gaussian_nb(const GaussianNbConfig& config, MatrixView x,
                                                  VectorView y);
// `learn_priors` false gives every class the log-prior -ln k.
Result<FittedMultinomialNB, MlError> fit_multinomial_nb(const MultinomialNbConfig& config,
                                                        MatrixView x, VectorView y,
                                                        bool learn_priors = true);
// `binarize` none uses the values as given.
Result<FittedBernoulliNB, MlError> fit_bernoulli_nb(double alpha, std::optional<double> binarize,
                                                    MatrixView x, VectorView y,
                                                    bool learn_priors = true);

}  // namespace verided::ml::misc
