// Bagging: CART trees, each on its own random sample of rows (with replacement) and its own
// random column subset, sized as fractions of the training shape; the classifier votes, the
// regressor averages. Seeds are drawn from random_state before the members are built on the
// data-parallel pool, so the model is the same at every thread count. Fitted models are
// immutable; any thread may predict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ml/ensemble/random_forest.hpp"

namespace verided::ml::ensemble {

struct BaggingConfig {
  std::optional<std::int64_t> max_depth;
  std::optional<std::uint64_t> random_state;
  std::int64_t n_estimators = 10;
  double max_samples = 1.0;   // rows per member: round(rows × max_samples)
  double max_features = 1.0;  // columns per member: round(cols × max_features), at least 1
  bool bootstrap = true;      // false: a shuffled prefix of the rows instead
  bool operator==(const BaggingConfig&) const = default;
};

struct BaggedTree {
  std::vector<std::size_t> features;  // in the order the shuffle left them
  tree::FittedTree tree;
};

class FittedBaggingClassifier final : public FittedModel {
 public:
  std::vector<BaggedTree> members;
  std::vector<double> classes;
  std::size_t n_features = 0, n_classes = 0;

  Result<core::Matrix, MlError> vote_fractions(MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::greater_class_column(vote_fractions(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override {
    return vote_fractions(x);
  }
  // The class of the largest share, the first class on ties (no members: the first class).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

class FittedBaggingRegressor final : public FittedModel {
 public:
  std::vector<BaggedTree> members;
  std::size_t n_features = 0;

  // The mean of the members' predictions (NaN without members).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

// X and y's samples, then the counts; a failing member i fails the fit with
// "bagged tree {i} failed: {error}".
Result<FittedBaggingClassifier, MlError> fit_bagging_classifier(const BaggingConfig& config,
                                                                MatrixView x, VectorView y);
Result<FittedBaggingRegressor, MlError> fit_bagging_regressor(const BaggingConfig& config,
                                                              MatrixView x, VectorView y);

// params: "n_estimators" (Int), "max_samples" (Float), "max_features" (Float); with_params
// applies "n_estimators" only.
struct BaggingKeys {
  static ParamMap params(const BaggingConfig& config);
  static Result<void, MlError> apply(BaggingConfig& config, const ParamMap& map);
};

struct BaggingClassifierTraits : core::EstimatorTraits<BaggingConfig, EstimatorKind::Classifier>,
                                 BaggingKeys {
  static constexpr std::string_view kName = "BaggingClassifier";
  static constexpr auto fit = &fit_bagging_classifier;
};
using BaggingClassifier = core::ConfiguredEstimator<BaggingClassifierTraits>;

struct BaggingRegressorTraits : core::EstimatorTraits<BaggingConfig, EstimatorKind::Regressor>,
                                BaggingKeys {
  static constexpr std::string_view kName = "BaggingRegressor";
  static constexpr auto fit = &fit_bagging_regressor;
};
using BaggingRegressor = core::ConfiguredEstimator<BaggingRegressorTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::BaggingClassifierTraits>;
extern template class ConfiguredEstimator<ensemble::BaggingRegressorTraits>;
}  // namespace verided::ml::core
