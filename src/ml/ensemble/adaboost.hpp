// AdaBoost over shallow CART trees: every stage fits a tree on a weighted resample of the
// training rows, measures it on all of them and re-weights the rows it got wrong. The
// regressor (AdaBoost.R2) predicts the stage-weighted mean of its trees, the classifier
// (multi-class SAMME) a stage-weighted vote. Stages depend on each other through the sample
// weights and one generator, so fit runs on the calling thread; fitted models are immutable
// and any thread may predict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::ensemble {

// How the regressor turns a row's error, scaled to [0, 1] by the largest, into its loss.
enum class AdaBoostLoss : std::uint8_t { Linear = 0, Square = 1, Exponential = 2 };

// Counts are kept signed, as parameter maps carry them, so that fit can refuse a negative one.
struct AdaBoostConfig {
  std::optional<std::uint64_t> random_state;  // none: a fresh, non-reproducible seed
  std::int64_t n_estimators = 50;             // the most stages
  double learning_rate = 1.0;
  std::int64_t max_depth = 1;  // always a limit: 1 for the classifier, 3 for the regressor
  AdaBoostLoss loss = AdaBoostLoss::Linear;  // regressor only; no parameter key reaches it
  bool operator==(const AdaBoostConfig&) const = default;
};

inline constexpr AdaBoostConfig kAdaBoostRegressorDefaults{std::nullopt, 50, 1.0, 3,
                                                           AdaBoostLoss::Linear};

// n row indices drawn with replacement, row i with probability weights[i] / sum, in draw
// order. One uniform fraction per draw: the first row whose cumulative weight reaches
// fraction × total, the last row when rounding leaves none.
std::vector<std::size_t> weighted_resample(std::span<const double> weights, std::size_t n,
                                           core::ChaChaRng& rng);

class FittedAdaBoostRegressor final : public FittedModel {
 public:
  std::vector<tree::FittedRegressionTree> estimators;  // in stage order
  std::vector<double> estimator_weights;
  std::size_t n_features = 0;

  // The stage-weighted mean of the trees; the plain mean when the weights sum to 0, zeros
  // without trees.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
};

class FittedAdaBoostClassifier final : public FittedModel {
 public:
  std::vector<tree::FittedClassificationTree> estimators;  // in stage order
  std::vector<double> estimator_weights;
  std::vector<double> classes;  // by bit pattern, as unsigned integers
  std::size_t n_features = 0, n_classes = 0;

  // Per row, the class whose summed stage weights are largest; the first class on ties, so
  // a model whose stages all weigh 0 predicts the first class.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  // Per class, its share of the stage weights less the others' spread over the other
  // classes: (S_c − (W − S_c)/(k − 1)) / W of the weights S_c voting c out of W.
  std::optional<Result<core::Matrix, MlError>> class_decisions(MatrixView x) const override;
  // The softmax of the decisions over k − 1 (of the decisions themselves for two classes).
  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override;
};

// check_x_y, then the counts; a tree's error ends the fit unchanged.
Result<FittedAdaBoostRegressor, MlError> fit_adaboost_regressor(const AdaBoostConfig& config,
                                                                MatrixView x, VectorView y);
// As the regressor, then fewer than two classes: "AdaBoost requires at least 2 classes".
Result<FittedAdaBoostClassifier, MlError> fit_adaboost_classifier(const AdaBoostConfig& config,
                                                                  MatrixView x, VectorView y);

// params: "n_estimators" (Int), "learning_rate" (Float), for both; the classifier's
// with_params applies both, the regressor's "n_estimators" only (its learning rate is
// reported but not taken from a map).
ParamMap adaboost_params(const AdaBoostConfig& config);

struct AdaBoostClassifierTraits : core::EstimatorTraits<AdaBoostConfig, EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "AdaBoostClassifier";
  static constexpr auto fit = &fit_adaboost_classifier;
  static constexpr auto params = &adaboost_params;
  static Result<void, MlError> apply(AdaBoostConfig& config, const ParamMap& map);
};
using AdaBoostClassifier = core::ConfiguredEstimator<AdaBoostClassifierTraits>;

struct AdaBoostRegressorTraits : core::EstimatorTraits<AdaBoostConfig, EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "AdaBoostRegressor";
  static constexpr auto fit = &fit_adaboost_regressor;
  static constexpr auto params = &adaboost_params;
  static Result<void, MlError> apply(AdaBoostConfig& config, const ParamMap& map);
  static AdaBoostConfig defaults() { return kAdaBoostRegressorDefaults; }
};
using AdaBoostRegressor = core::ConfiguredEstimator<AdaBoostRegressorTraits>;

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
extern template class ConfiguredEstimator<ensemble::AdaBoostClassifierTraits>;
extern template class ConfiguredEstimator<ensemble::AdaBoostRegressorTraits>;
}  // namespace verided::ml::core
