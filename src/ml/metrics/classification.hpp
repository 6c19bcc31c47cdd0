// Classification measures. Labels are f64; three rules compare them, by measure:
// tolerance equality (|a - b| < 1e-10: accuracy, zero-one and Hamming loss), the positive
// rule (the label `pos_label`, 1 by default, is positive: binary precision, recall, F1, binary
// Jaccard) and exact equality (label set, per-class counts, confusion matrix, kappa, Matthews).
// Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::metrics {

using core::MlError;
using core::VectorView;

// The distinct values of y_true and y_pred in ascending order, NaN left out.
std::vector<double> unique_labels(VectorView y_true, VectorView y_pred);

// Per-class counts in the order of `labels`.
struct ClassCounts {
  std::vector<std::uint64_t> tp, fp, fn, support;
};
ClassCounts class_counts(VectorView y_true, VectorView y_pred, std::span<const double> labels);

// Row = position of the true label, column = position of the predicted one.
struct ConfusionMatrix {
  std::vector<double> labels;
  std::vector<std::uint64_t> counts;  // labels.size()² row-major
  std::uint64_t at(std::size_t true_pos, std::size_t pred_pos) const {
    return counts[true_pos * labels.size() + pred_pos];
  }
};

enum class JaccardAverage { Binary, Micro, Macro, Weighted };

// These run check_consistent_length first and return its error unchanged; with weights,
// check_sample_weight next, and each sample counts its weight.
Result<double, MlError> accuracy_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> zero_one_loss(VectorView y_true, VectorView y_pred);
Result<double, MlError> hamming_loss(VectorView y_true, VectorView y_pred);
Result<double, MlError> accuracy_score(VectorView y_true, VectorView y_pred,
                                       const SampleWeight& weights);
Result<double, MlError> zero_one_loss(VectorView y_true, VectorView y_pred,
                                      const SampleWeight& weights);
Result<double, MlError> hamming_loss(VectorView y_true, VectorView y_pred,
                                     const SampleWeight& weights);
Result<double, MlError> jaccard_score(VectorView y_true, VectorView y_pred,
                                      JaccardAverage average);
// The mean recall of the classes present in y_true; `adjusted` rescales it so that chance
// scores 0 (with L, the size of the whole label set, above 1).
Result<double, MlError> balanced_accuracy_score(VectorView y_true, VectorView y_pred,
                                                bool adjusted);
// Over `labels` in the given order, or the label set; samples outside them are ignored.
Result<ConfusionMatrix, MlError> confusion_matrix(
    VectorView y_true, VectorView y_pred,
    std::optional<std::span<const double>> labels = std::nullopt);
// With per-sample weights, one per sample (ShapeMismatch "y_true has {} elements" /
// "sample_weight has {} elements" otherwise).
Result<double, MlError> cohen_kappa_score(VectorView y_true, VectorView y_pred,
                                          std::optional<VectorView> weights = std::nullopt);
Result<double, MlError> matthews_corrcoef(VectorView y_true, VectorView y_pred);
// The positive class of a binary target: the greater of the two labels of y_true (so {1, 2}
// scores 2 as positive, as {0, 1} scores 1); with a single label, 1 is positive and any
// other label negative. InvalidInput "<measure> needs at most two classes in y_true; found
// labels ..." for more, and a NaN beside a label is refused.
Result<double, MlError> greater_label_positive(std::string_view measure, VectorView y_true);

// The probability measures take y_prob as the probability of the positive class
// (greater_label_positive) and refuse one outside [0, 1] with InvalidInput "y_prob contains
// values greater than 1: {}" or "... lower than 0: {}" (log loss) / "... less than 0: {}"
// (Brier score), the extreme value named.
// Binary cross-entropy, probabilities clipped to [eps, 1 - eps] (eps the double machine
// epsilon).
Result<double, MlError> log_loss(VectorView y_true, VectorView y_prob);
Result<double, MlError> brier_score_loss(VectorView y_true, VectorView y_prob);
// mean max(0, 1 - y'·decision), y' = +1 for the positive class (greater_label_positive),
// -1 for the other.
Result<double, MlError> hinge_loss(VectorView y_true, VectorView y_decision);
// The weighted means of the same losses.
Result<double, MlError> log_loss(VectorView y_true, VectorView y_prob, const SampleWeight& weights);
Result<double, MlError> brier_score_loss(VectorView y_true, VectorView y_prob,
                                         const SampleWeight& weights);
Result<double, MlError> hinge_loss(VectorView y_true, VectorView y_decision,
                                   const SampleWeight& weights);

// Binary measures of the class `pos_label` (1 without one); 0.0 where their denominator
// is 0. Lengths that differ are refused as by every measure of (y_true, y_pred)
// (check_consistent_length), then the labels (check_binary_labels) and the weights.
Result<double, MlError> precision_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> recall_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> f1_score(VectorView y_true, VectorView y_pred);
Result<double, MlError> precision_score(VectorView y_true, VectorView y_pred, double pos_label,
                                        const SampleWeight& weights);
Result<double, MlError> recall_score(VectorView y_true, VectorView y_pred, double pos_label,
                                     const SampleWeight& weights);
Result<double, MlError> f1_score(VectorView y_true, VectorView y_pred, double pos_label,
                                 const SampleWeight& weights);
// The binary Jaccard score of `pos_label`, weighted.
Result<double, MlError> binary_jaccard_score(VectorView y_true, VectorView y_pred, double pos_label,
                                             const SampleWeight& weights);
// The labels of both arrays must be two classes at most, one of them `pos_label` when there
// are two: InvalidInput "<measure> needs binary labels; found labels 0, 1, 2" (the distinct
// labels of both arrays, ascending, at most ten, NaN as "nan") for more or for a NaN, and
// "pos_label=1 is not a valid label. It should be one of [2, 3]" for two others.
Result<void, MlError> check_binary_labels(std::string_view measure, VectorView y_true,
                                          VectorView y_pred, double pos_label = 1.0);

}  // namespace verided::ml::metrics
