// Random forests: CART trees, each fitted on a bootstrap sample of the rows, whose every
// split weighs its own random subset of max_features columns; the classifier votes, the
// regressor averages. Per-tree seeds
// are drawn from random_state before the trees are built on the data-parallel pool, so one
// random_state gives the same forest at every thread count. Configurations are plain values
// and fitted forests immutable; any thread may predict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::ensemble {

using core::EstimatorKind;
using core::FitOptions;
using core::FittedModel;
using core::MatrixView;
using core::MlError;
using core::ParamMap;
using core::VectorView;

// Counts are kept signed, as parameter maps carry them, so that fit can refuse a negative one.
struct ForestConfig {
  std::optional<std::int64_t> max_depth;     // none: the trees' own limit of 100
  // Columns weighed at each split; none: ceil(sqrt(columns)); capped at the columns.
  std::optional<std::int64_t> max_features;
  std::optional<double> max_samples;  // regressor only: round(rows × max_samples) draws per tree
  std::optional<std::uint64_t> random_state;  // none: a fresh, non-reproducible seed
  std::int64_t n_estimators = 100;
  std::int64_t min_samples_split = 2;
  bool oob_score = false;
  bool operator==(const ForestConfig&) const = default;
};

// One member: the training columns its tree reads (tree column j is training column
// features[j]; a forest's trees read every column, in order), the rows its bootstrap never
// drew (ascending; empty without oob_score), and the tree.
struct ForestTree {
  std::vector<std::size_t> features;
  std::vector<std::size_t> oob_indices;
  tree::FittedTree tree;
};

class FittedRandomForestClassifier final : public FittedModel {
 public:
  std::optional<double> oob_score;  // out-of-bag accuracy
  std::vector<ForestTree> trees;    // tree i grew from seed i
  std::vector<double> classes;      // by bit pattern, as unsigned integers
  std::vector<double> feature_importances;  // mean decrease in impurity, summing to 1
  std::size_t max_features = 0, n_features = 0, n_classes = 0;

  // Rows × classes, row-major: the share of trees voting for each class. A tree votes for
  // the class whose bit pattern equals its prediction; predictions matching no class (the
  // trees predict whole numbers) add nothing. Without trees every share is NaN.
  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  Result<core::Matrix, MlError> predict_proba(MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::greater_class_column(predict_proba(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  // The class of the largest share, the first class on ties (without trees: the first class).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

class FittedRandomForestRegressor final : public FittedModel {
 public:
  std::optional<double> oob_score;  // out-of-bag R²
  std::vector<ForestTree> trees;
  std::vector<double> feature_importances;  // mean decrease in impurity, summing to 1
  std::size_t max_features = 0, n_features = 0;

  // The mean of the trees' predictions (NaN without trees).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

// The checks, in order: X and y's samples, then the counts (n_estimators, max_depth,
// min_samples_split, max_features must not be negative). A failing tree i fails the fit
// with "tree {i} failed: {error}" (classifier) or "tree {i} failed to fit: {error}"
// (regressor).
Result<FittedRandomForestClassifier, MlError> fit_random_forest_classifier(
    const ForestConfig& config, MatrixView x, VectorView y);
Result<FittedRandomForestRegressor, MlError> fit_random_forest_regressor(const ForestConfig& config,
                                                                         MatrixView x, VectorView y);

// The share of positions, over both arrays up to the shorter, where prediction and y differ
// by less than 1e-10, divided by y's length (the forest classifiers' score).
Result<double, MlError> forest_classifier_score(const FittedModel& model, MatrixView x,
                                                VectorView y);

// params: "n_estimators" (Int), "oob_score" (Bool), "max_depth" (Int or None). with_params
// applies "n_estimators" and "max_depth" (a search over depths must change the trees);
// "oob_score" is reported but kept.
struct ForestKeys {
  static ParamMap params(const ForestConfig& config);
  static Result<void, MlError> apply(ForestConfig& config, const ParamMap& map);
};

struct RandomForestClassifierTraits
    : core::EstimatorTraits<ForestConfig, EstimatorKind::Classifier>,
      ForestKeys {
  static constexpr std::string_view kName = "RandomForestClassifier";
  static constexpr auto fit = &fit_random_forest_classifier;
};
using RandomForestClassifier = core::ConfiguredEstimator<RandomForestClassifierTraits>;

struct RandomForestRegressorTraits : core::EstimatorTraits<ForestConfig, EstimatorKind::Regressor>,
                                     ForestKeys {
  static constexpr std::string_view kName = "RandomForestRegressor";
  static constexpr auto fit = &fit_random_forest_regressor;
};
using RandomForestRegressor = core::ConfiguredEstimator<RandomForestRegressorTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::RandomForestClassifierTraits>;
extern template class ConfiguredEstimator<ensemble::RandomForestRegressorTraits>;
}  // namespace verided::ml::core
