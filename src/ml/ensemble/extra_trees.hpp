// Extra trees: forests whose members see every row and grow by random thresholds, one per
// column at each node, drawn between the column's smallest and largest value there; the
// column whose random split lowers impurity most is kept. Each node weighs its own random
// subset of max_features columns. Seeds come from random_state before the parallel phase, so the
// forest is the same at every thread count. Fitted forests are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ml/ensemble/random_forest.hpp"

namespace verided::ml::ensemble {

struct ExtraTreesConfig {
  std::optional<std::int64_t> max_depth;  // none: 100 levels
  std::optional<std::int64_t> max_features;
  std::optional<std::uint64_t> random_state;
  std::int64_t n_estimators = 100;
  std::int64_t min_samples_split = 2;
  bool operator==(const ExtraTreesConfig&) const = default;
};

// One member: the columns it reads (every column, in order), its nodes (root first; a
// split's feature is a position in `features`; NaN goes right) and its summed impurity
// decrease per position of `features`.
struct ExtraTree {
  std::vector<std::size_t> features;
  std::vector<tree::TreeNode> nodes;
  std::vector<double> importances;
};

class FittedExtraTreesClassifier final : public FittedModel {
 public:
  std::vector<ExtraTree> trees;
  std::vector<double> classes;
  std::vector<double> feature_importances;  // impurity decreases, summing to 1 after any split
  std::size_t max_features = 0, n_features = 0, n_classes = 0;

  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }

  Result<core::Matrix, MlError> predict_proba(MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::greater_class_column(predict_proba(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  // The class of the largest vote share, the first class on ties (no trees: the first class).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

class FittedExtraTreesRegressor final : public FittedModel {
 public:
  std::vector<ExtraTree> trees;
  std::vector<double> feature_importances;
  std::size_t max_features = 0, n_features = 0;

  // The mean of the members' leaves (NaN without members).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

// X and y's samples, then the counts; the members themselves cannot fail.
Result<FittedExtraTreesClassifier, MlError> fit_extra_trees_classifier(
    const ExtraTreesConfig& config, MatrixView x, VectorView y);
Result<FittedExtraTreesRegressor, MlError> fit_extra_trees_regressor(const ExtraTreesConfig& config,
                                                                     MatrixView x, VectorView y);

// params: "n_estimators" (Int); with_params applies it.
struct ExtraTreesKeys {
  static ParamMap params(const ExtraTreesConfig& config);
  static Result<void, MlError> apply(ExtraTreesConfig& config, const ParamMap& map);
};

struct ExtraTreesClassifierTraits
    : core::EstimatorTraits<ExtraTreesConfig, EstimatorKind::Classifier>, ExtraTreesKeys {
  static constexpr std::string_view kName = "ExtraTreesClassifier";
  static constexpr auto fit = &fit_extra_trees_classifier;
};
using ExtraTreesClassifier = core::ConfiguredEstimator<ExtraTreesClassifierTraits>;

struct ExtraTreesRegressorTraits
    : core::EstimatorTraits<ExtraTreesConfig, EstimatorKind::Regressor>,
      ExtraTreesKeys {
  static constexpr std::string_view kName = "ExtraTreesRegressor";
  static constexpr auto fit = &fit_extra_trees_regressor;
};
using ExtraTreesRegressor = core::ConfiguredEstimator<ExtraTreesRegressorTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::ExtraTreesClassifierTraits>;
extern template class ConfiguredEstimator<ensemble::ExtraTreesRegressorTraits>;
}  // namespace verided::ml::core
