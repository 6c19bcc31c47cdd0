// Classic gradient boosting for classification on the log-loss: one raw score per sample
// (the log-odds of the larger label) for two classes, one per class otherwise, turned into
// probabilities by a row-wise softmax. Each stage fits one CART regression tree per score
// column to indicator minus probability, all columns from the scores at the start of the
// stage, and sets each leaf to one Newton step of the log-loss over its rows (the residual
// sum over the sum of p(1 − p), times (K − 1) / K for K classes); the tree is added with a
// fixed shrinkage. Each distinct
// label is a class (core/class_labels.hpp), listed ascending; the histogram classifier
// shares that encoding and the softmax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ml/boost/gbdt.hpp"

namespace verided::ml::boost {

struct GradientBoostingClassifierConfig {
  std::optional<std::uint64_t> random_state;
  // When set, the mean training log-loss is checked after every stage from this index on,
  // and the fit stops once it falls below tol.
  std::optional<std::uint64_t> loss_check_from;
  std::int64_t n_estimators = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 3;
  std::int64_t min_samples_split = 2;
  double subsample = 1.0;
  double tol = 1e-4;
  bool operator==(const GradientBoostingClassifierConfig&) const = default;
};

// The labels of y as classes (core/class_labels.hpp): `classes` ascending, `index[i]` the
// position of sample i's label.
struct EncodedLabels {
  std::vector<double> classes;
  std::vector<std::size_t> index;
};
EncodedLabels encode_labels(VectorView y);

// Row-wise softmax of a rows × cols row-major block, in place: the row maximum (NaN passed
// over) is subtracted before exp.
void softmax_rows(std::span<double> values, std::size_t cols);

// The column of each row's largest probability, the first of equal ones winning ties (a NaN
// comparison moves the scan on), as that column's label.
std::vector<double> labels_of_largest(const Matrix& proba, std::span<const double> classes);

class FittedGradientBoostingClassifier final : public FittedModel {
 public:
  FittedGradientBoostingClassifier(std::vector<std::vector<tree::FittedRegressionTree>> trees,
                                   std::vector<double> init_scores,
                                   std::vector<double> classes, double learning_rate,
                                   std::size_t n_features, std::size_t n_stages)
      : trees_(std::move(trees)), init_scores_(std::move(init_scores)),
        classes_(std::move(classes)), learning_rate_(learning_rate), n_features_(n_features),
        n_stages_(n_stages) {}

  // Row-major rows × K of the summed stage scores (one column for two classes).
  Result<std::vector<double>, MlError> raw_scores(MatrixView x) const;
  // rows × 2 for two classes (column 1 the sigmoid of the score), rows × K otherwise.
  std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  Result<Matrix, MlError> predict_proba(MatrixView x) const;
  // Two classes: the score itself (the reference's decision function, its sign the class).
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override;
  // The label of each row's most probable class, later classes winning ties.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  std::span<const std::vector<tree::FittedRegressionTree>> trees() const { return trees_; }
  std::span<const double> init_scores() const { return init_scores_; }
  std::span<const double> classes() const { return classes_; }
  double learning_rate() const { return learning_rate_; }
  std::size_t n_features() const { return n_features_; }
  std::size_t n_stages() const { return n_stages_; }

 private:
  std::vector<std::vector<tree::FittedRegressionTree>> trees_;  // per score column
  std::vector<double> init_scores_;
  std::vector<double> classes_;
  double learning_rate_;
  std::size_t n_features_;
  std::size_t n_stages_;
};

// check_x_y, then the counts (n_estimators, max_depth, min_samples_split not negative).
Result<FittedGradientBoostingClassifier, MlError> fit_gradient_boosting_classifier(
    const GradientBoostingClassifierConfig& config, MatrixView x, VectorView y);

}  // namespace verided::ml::boost
