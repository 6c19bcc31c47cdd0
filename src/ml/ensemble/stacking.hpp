// Stacking: a second-level CART tree trained on the out-of-fold predictions of several
// first-level trees (optionally followed by the input columns). The folds are unshuffled:
// consecutive blocks of rows for the regressor, stratified by label for the classifier (a
// class smaller than the fold count is simply absent from some folds), so the same data in
// the same row order always gives the same model. The regressor's meta-features are the
// members' predictions, the classifier's their leaf class fractions. Fit and predict run on
// the calling thread; fitted models are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/ensemble/voting.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::ensemble {

// The defaults are those of a configuration built without members or meta-learner.
struct StackingConfig {
  TreeSpec final_estimator{3, 2};
  std::vector<TreeSpec> estimators{TreeSpec{3, 2}, TreeSpec{5, 2}};
  std::int64_t cv = 5;  // folds asked for; at most one per row is used
  bool passthrough = false;
  bool operator==(const StackingConfig&) const = default;
};

class FittedStackingRegressor final : public FittedModel {
 public:
  std::vector<tree::FittedRegressionTree> estimators;  // refitted on all rows, member order
  tree::FittedRegressionTree final_estimator{{}, 0};
  std::size_t n_features = 0;
  bool passthrough = false;

  // The meta-learner on the members' predictions of x (then x's columns with passthrough).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

class FittedStackingClassifier final : public FittedModel {
 public:
  std::vector<tree::FittedClassificationTree> estimators;
  tree::FittedClassificationTree final_estimator{{}, 0, 0};
  std::vector<double> classes;  // the training labels, ascending
  std::size_t n_features = 0, n_classes = 0;
  bool passthrough = false;

  // The meta-learner on the members' leaf class fractions of x (the greater class's alone
  // with two classes; then x's columns with passthrough).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // Rows × classes: the meta-learner's leaf class fractions.
  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  Result<core::Matrix, MlError> predict_proba(MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::greater_class_column(predict_proba(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  // Accuracy: predictions within 1e-10 of y over y's length.
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

// check_x_y; no members: "StackingRegressor requires at least one base estimator"; cv below
// 2: InvalidParameter `cv` "must be >= 2"; a single row cannot be split into folds
// (InvalidInput with the splitter's text); a tree's error unchanged.
Result<FittedStackingRegressor, MlError> fit_stacking_regressor(const StackingConfig& config,
                                                                MatrixView x, VectorView y);
// As the regressor with "StackingClassifier requires at least one base estimator".
Result<FittedStackingClassifier, MlError> fit_stacking_classifier(const StackingConfig& config,
                                                                  MatrixView x, VectorView y);

// params: "n_estimators" (Int, the member count), "cv" (Int), "passthrough" (Bool);
// with_params applies "cv" and "passthrough".
struct StackingKeys {
  static ParamMap params(const StackingConfig& config);
  static Result<void, MlError> apply(StackingConfig& config, const ParamMap& map);
};

struct StackingRegressorTraits : core::EstimatorTraits<StackingConfig, EstimatorKind::Regressor>,
                                 StackingKeys {
  static constexpr std::string_view kName = "StackingRegressor";
  static constexpr auto fit = &fit_stacking_regressor;
};
using StackingRegressor = core::ConfiguredEstimator<StackingRegressorTraits>;

struct StackingClassifierTraits : core::EstimatorTraits<StackingConfig, EstimatorKind::Classifier>,
                                  StackingKeys {
  static constexpr std::string_view kName = "StackingClassifier";
  static constexpr auto fit = &fit_stacking_classifier;
};
using StackingClassifier = core::ConfiguredEstimator<StackingClassifierTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::StackingRegressorTraits>;
extern template class ConfiguredEstimator<ensemble::StackingClassifierTraits>;
}  // namespace verided::ml::core
