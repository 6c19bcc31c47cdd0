// Histogram gradient boosting: the training matrix is binned once, then every iteration
// computes per-sample gradients and hessians at the current raw predictions, grows one
// histogram tree per score column and adds its leaf values times the learning rate. The
// regressor minimises squared error, optionally on a gradient-based one-side sample (GOSS)
// with per-feature monotone codes; the classifier uses the logistic loss for two classes
// and the softmax loss otherwise. Plain configurations, immutable fitted models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ml/boost/classifier.hpp"
#include "ml/boost/hist.hpp"
#include "ml/boost/hist_tree.hpp"

namespace verided::ml::boost {

struct GossRates {
  double top_rate = 0.2;
  double other_rate = 0.1;
  bool operator==(const GossRates&) const = default;
};

// Counts are signed, as parameter maps deliver them; fit refuses negative ones and a
// max_bins outside 2..255.
struct HistGradientBoostingRegressorConfig {
  std::optional<GossRates> goss;
  std::optional<std::uint64_t> random_state;  // seeds the GOSS draws
  std::optional<std::vector<std::uint8_t>> monotone_constraints;
  std::int64_t max_iter = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 6;
  std::int64_t min_samples_leaf = 20;
  double l2_regularization = 0.0;
  bool uniform_bins = false;
  std::int64_t max_bins = 255;
  bool operator==(const HistGradientBoostingRegressorConfig&) const = default;
};

struct HistGradientBoostingClassifierConfig {
  std::int64_t max_iter = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 6;
  std::int64_t min_samples_leaf = 20;
  double l2_regularization = 0.0;
  bool uniform_bins = false;
  std::int64_t max_bins = 255;
  bool operator==(const HistGradientBoostingClassifierConfig&) const = default;
};

class FittedHistGradientBoostingRegressor final : public FittedModel {
 public:
  FittedHistGradientBoostingRegressor(std::vector<HistTree> trees,
                                      std::vector<FeatureBins> feature_bins, double learning_rate,
                                      double base_score, std::size_t n_features)
      : trees_(std::move(trees)), feature_bins_(std::move(feature_bins)),
        learning_rate_(learning_rate), base_score_(base_score), n_features_(n_features) {}

  // base_score plus learning_rate times each tree's leaf; rows run on the data-parallel pool
  // (the result does not depend on the thread count).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  std::span<const HistTree> trees() const { return trees_; }
  std::span<const FeatureBins> feature_bins() const { return feature_bins_; }
  double learning_rate() const { return learning_rate_; }
  double base_score() const { return base_score_; }
  std::size_t n_features() const { return n_features_; }

 private:
  std::vector<HistTree> trees_;
  std::vector<FeatureBins> feature_bins_;
  double learning_rate_;
  double base_score_;
  std::size_t n_features_;
};

class FittedHistGradientBoostingClassifier final : public FittedModel {
 public:
  FittedHistGradientBoostingClassifier(std::vector<std::vector<HistTree>> trees,
                                       std::vector<FeatureBins> feature_bins,
                                       std::vector<double> init_scores,
                                       std::vector<double> classes, double learning_rate,
                                       std::size_t n_features)
      : trees_(std::move(trees)), feature_bins_(std::move(feature_bins)),
        init_scores_(std::move(init_scores)), classes_(std::move(classes)),
        learning_rate_(learning_rate), n_features_(n_features) {}

  // Row-major rows × K of the summed tree scores (one column for two classes).
  Result<std::vector<double>, MlError> raw_scores(MatrixView x) const;
  // rows × 2 for two classes, rows × K otherwise (columns in class order).
  std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  // Two classes: the score itself (the reference's decision function, its sign the class).
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  std::span<const std::vector<HistTree>> trees() const { return trees_; }
  std::span<const FeatureBins> feature_bins() const { return feature_bins_; }
  std::span<const double> init_scores() const { return init_scores_; }
  std::span<const double> classes() const { return classes_; }
  double learning_rate() const { return learning_rate_; }
  std::size_t n_features() const { return n_features_; }

 private:
  std::vector<std::vector<HistTree>> trees_;  // per score column
  std::vector<FeatureBins> feature_bins_;
  std::vector<double> init_scores_;
  std::vector<double> classes_;
  double learning_rate_;
  std::size_t n_features_;
};

// check_x_y; the monotone-constraint count; the GOSS rates ("top_rate", "other_rate" within
// [0, 1], "top_rate + other_rate" at most 1.0); then the counts: max_iter, max_depth and
// min_samples_leaf not negative, max_bins within 2..255.
Result<FittedHistGradientBoostingRegressor, MlError> fit_hist_gradient_boosting_regressor(
    const HistGradientBoostingRegressorConfig& config, MatrixView x, VectorView y);

// check_x_y, then the counts as for the regressor.
Result<FittedHistGradientBoostingClassifier, MlError> fit_hist_gradient_boosting_classifier(
    const HistGradientBoostingClassifierConfig& config, MatrixView x, VectorView y);

}  // namespace verided::ml::boost
