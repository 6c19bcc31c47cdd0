// Voting over CART trees of different shapes, each fitted on all of the training data: the
// regressor takes the weighted mean of their predictions, the classifier a weighted vote of
// their labels (and, for its probabilities, of their leaves' class fractions). Members are tree settings (a TreeSpec each), not arbitrary estimators. Fit
// and predict run on the calling thread, member after member; fitted models are immutable.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::ensemble {

// One member tree: its depth limit (none: the trees' own) and minimum split size.
using TreeSpec = tree::TreeConfig;

struct VotingConfig {
  std::vector<TreeSpec> estimators;
  std::optional<std::vector<double>> weights;  // none: every member weighs 1.0
  bool operator==(const VotingConfig&) const = default;
};

// The members a configuration built without any gets: depths 2, 3, 5 (regressor) or
// 1, 3, 5 (classifier), each with a minimum split of 2.
VotingConfig default_voting_regressor_config();
VotingConfig default_voting_classifier_config();

class FittedVotingRegressor final : public FittedModel {
 public:
  std::vector<tree::FittedRegressionTree> estimators;  // member order
  std::vector<double> estimator_weights;
  std::size_t n_features = 0;

  // Σ weight·prediction / Σ weight; weights summing to 0 are not guarded (inf or NaN).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

class FittedVotingClassifier final : public FittedModel {
 public:
  std::vector<tree::FittedClassificationTree> estimators;  // member order
  std::vector<double> estimator_weights;
  std::vector<double> classes;  // by bit pattern, as unsigned integers
  std::size_t n_features = 0, n_classes = 0;

  // Per row, the class with the largest summed member weight; the first class on ties.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // Rows × classes: the soft vote, the members' leaf class fractions weighted by their
  // weights and divided by the weights' sum (weights summing to 0 are not guarded).
  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  Result<core::Matrix, MlError> predict_proba(MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::greater_class_column(predict_proba(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  // Accuracy: predictions within 1e-10 of y over y's length.
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

// check_x_y; no members: "VotingRegressor requires at least one estimator"; weights of
// another count: "weights length ({}) must match estimators length ({})"; then the trees in
// member order, the first tree error unchanged.
Result<FittedVotingRegressor, MlError> fit_voting_regressor(const VotingConfig& config,
                                                            MatrixView x, VectorView y);
// As the regressor with "VotingClassifier requires at least one estimator"; one class is
// accepted.
Result<FittedVotingClassifier, MlError> fit_voting_classifier(const VotingConfig& config,
                                                              MatrixView x, VectorView y);

// params: "n_estimators" (Int, the member count); with_params reads nothing from the map:
// the member count follows from the member list, so no key changes a voting configuration.
struct VotingKeys {
  static ParamMap params(const VotingConfig& config);
  static Result<void, MlError> apply(VotingConfig&, const ParamMap&) { return {}; }
};

struct VotingRegressorTraits : core::EstimatorTraits<VotingConfig, EstimatorKind::Regressor>,
                               VotingKeys {
  static constexpr std::string_view kName = "VotingRegressor";
  static constexpr auto fit = &fit_voting_regressor;
  static constexpr auto defaults = &default_voting_regressor_config;
};
using VotingRegressor = core::ConfiguredEstimator<VotingRegressorTraits>;

struct VotingClassifierTraits : core::EstimatorTraits<VotingConfig, EstimatorKind::Classifier>,
                                VotingKeys {
  static constexpr std::string_view kName = "VotingClassifier";
  static constexpr auto fit = &fit_voting_classifier;
  static constexpr auto defaults = &default_voting_classifier_config;
};
using VotingClassifier = core::ConfiguredEstimator<VotingClassifierTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::VotingRegressorTraits>;
extern template class ConfiguredEstimator<ensemble::VotingClassifierTraits>;
}  // namespace verided::ml::core
