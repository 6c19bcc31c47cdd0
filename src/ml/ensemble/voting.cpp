/*
 * Trains one tree per configured spec on the same rows and combines their outputs by member
 * weight. Both fit functions check the data, then settle the weights, and only then grow trees, so
 * a rejected configuration costs no training. A fitted model holds trees and weights as parallel
 * vectors that the prediction methods walk by index. The classifier also stores its labels, from
 * which each prediction rebuilds the class list.
 */
#include "ml/ensemble/voting.hpp"

#include <fmt/format.h>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/ensemble/internal/members.hpp"

namespace verided::ml::ensemble {

namespace {

// The member weights a fit uses, after the member list has been checked.
Result<std::vector<double>, MlError> member_weights(const VotingConfig& config,
                                                    std::string_view type) {
  if (config.estimators.empty()) {
    return unexpected(
        MlError::invalid_input(fmt::format("{} requires at least one estimator", type)));
  }
  // Equal weights turn the regressor's weighted mean into a plain mean and give each classifier
  // member one vote.
  if (!config.weights) return std::vector<double>(config.estimators.size(), 1.0);
  if (config.weights->size() != config.estimators.size()) {
    return unexpected(MlError::invalid_input(
        fmt::format("weights length ({}) must match estimators length ({})",
                    config.weights->size(), config.estimators.size())));
  }
  return *config.weights;
}

// The members differ in depth limit alone: {2, 3, 5} gives three trees, each with a minimum split
// size of 2. The weights stay unset, so every member counts the same.
VotingConfig members_of_depths(std::initializer_list<std::int64_t> depths) {
  VotingConfig config;
  for (std::int64_t depth : depths) config.estimators.push_back(TreeSpec{depth, 2});
  return config;
}

}  // namespace

VotingConfig default_voting_regressor_config() { return members_of_depths({2, 3, 5}); }
VotingConfig default_voting_classifier_config() { return members_of_depths({1, 3, 5}); }

Result<FittedVotingRegressor, MlError> fit_voting_regressor(const VotingConfig& config,
                                                            MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  auto weights = member_weights(config, VotingRegressor::kName);
  if (!weights) return unexpected(weights.error());
  FittedVotingRegressor fitted;
  for (const TreeSpec& spec : config.estimators) {
    auto grown = tree::fit_regression_tree(spec, x, y);
    if (!grown) return unexpected(grown.error());
    fitted.estimators.push_back(std::move(*grown));
  }
  fitted.estimator_weights = std::move(*weights);
  fitted.n_features = x.cols;
  return fitted;
}

Result<FittedVotingClassifier, MlError> fit_voting_classifier(const VotingConfig& config,
                                                              MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  auto weights = member_weights(config, VotingClassifier::kName);
  if (!weights) return unexpected(weights.error());
  // Built from the same y that every tree is fitted on, so the list covers each label a member has
  // seen.
  const detail::ClassList classes(y);
  FittedVotingClassifier fitted;
  for (const TreeSpec& spec : config.estimators) {
    auto grown = tree::fit_classification_tree(spec, x, y);
    if (!grown) return unexpected(grown.error());
    fitted.estimators.push_back(std::move(*grown));
  }
  fitted.estimator_weights = std::move(*weights);
  fitted.classes = classes.labels();
  fitted.n_features = x.cols;
  fitted.n_classes = classes.size();
  return fitted;
}

Result<std::vector<double>, MlError> FittedVotingRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  double total = 0.0;
  // The divisor of the mean. Weights 1, 1, 2 with predictions 10, 20, 30 give (10 + 20 + 60) / 4 =
  // 22.5.
  for (double w : estimator_weights) total += w;
  std::vector<double> out(x.rows, 0.0);
  // Both vectors are public fields, so the shorter one bounds the loop and neither is indexed past
  // its end.
  const std::size_t members = std::min(estimators.size(), estimator_weights.size());
  for (std::size_t m = 0; m < members; ++m) {
    auto predicted = estimators[m].predict(x);
    if (!predicted) return unexpected(predicted.error());
    for (std::size_t r = 0; r < x.rows; ++r) out[r] += estimator_weights[m] * (*predicted)[r];
  }
  for (double& v : out) v /= total;
  return out;
}

Result<std::vector<double>, MlError> FittedVotingClassifier::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  // Members vote with their labels here, while predict_proba averages leaf fractions, so the two
  // can disagree. With equal weights and fractions 0.6, 0.6 and 0.1 for one of two classes, that
  // class wins two votes to one but averages only 0.43.
  return detail::weighted_vote(estimators, estimator_weights, detail::ClassList(classes), x);
}

Result<core::Matrix, MlError> FittedVotingClassifier::predict_proba(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  const detail::ClassList list(classes);
  core::Matrix out(x.rows, list.size(), 0.0);
  double total = 0.0;
  const std::size_t members = std::min(estimators.size(), estimator_weights.size());
  for (std::size_t m = 0; m < members; ++m) {
    // Adds this member's weighted fractions onto what earlier members left in out, which is why
    // the matrix has to start at zero.
    detail::add_class_fractions(estimators[m], list, x, estimator_weights[m], out);
    total += estimator_weights[m];
  }
  for (double& v : out.values()) v /= total;
  return out;
}

Result<double, MlError> FittedVotingClassifier::score(MatrixView x, VectorView y) const {
  return forest_classifier_score(*this, x, y);
}

ParamMap VotingKeys::params(const VotingConfig& config) {
  return {{"n_estimators", static_cast<std::int64_t>(config.estimators.size())}};
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
// The header declares both instantiations extern, so the template's member definitions are emitted
// here; without these lines other users of the types would fail to link.
template class ConfiguredEstimator<ensemble::VotingRegressorTraits>;
template class ConfiguredEstimator<ensemble::VotingClassifierTraits>;
}  // namespace verided::ml::core
