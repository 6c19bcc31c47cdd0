/*
 * Measures how well scores rank the samples, by walking them from the largest score down with
 * running totals of the positives and negatives passed so far. score_order fixes that walk for
 * both curves and for average precision. The ROC area is built in layers: roc_auc_score chooses
 * the positive label, roc_curve makes the points and auc sums the trapezoids under them. Average
 * precision sums its steps in one pass and builds no curve. Arguments are checked before the walk,
 * and an error from a check is passed on unchanged.
 */
#include "ml/metrics/curves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <string>

#include "core/text_forms.hpp"
#include "ml/metrics/classification.hpp"

namespace verided::ml::metrics {

namespace {

using verided::core::text_forms::float_display;

// Sample indices by score, largest first; equal scores keep their input order. NaN scores
// go last so that the order stays a strict weak one.
std::vector<std::size_t> score_order(VectorView y_score) {
  std::vector<std::size_t> order(y_score.size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double sa = y_score[a], sb = y_score[b];
    if (std::isnan(sa)) return false;
    // Reached with sa a number, so it goes before a NaN; two NaNs compare false both ways and keep
    // their input order.
    return std::isnan(sb) || sa > sb;
  });
  return order;
}

std::string label_list(const std::set<double>& labels) {
  std::string out;
  for (double v : labels) out += fmt::format("{}{}", out.empty() ? "" : ", ", float_display(v));
  return out;
}

// A positive label that y_true of two classes does not hold would score every sample as
// negative: refused, naming the labels it could be.
Result<void, MlError> check_pos_label(VectorView y_true, double pos_label) {
  std::set<double> labels;
  // The scan stops at a third distinct label, since the check applies to exactly two.
  for (std::size_t i = 0; i < y_true.size && labels.size() < 3; ++i) {
    // Negative zero is stored as plain zero, so that the message does not depend on which zero
    // came first.
    if (!std::isnan(y_true[i])) labels.insert(y_true[i] == 0.0 ? 0.0 : y_true[i]);
  }
  // A NaN compares equal to every member of an ordered set: it is never one of the labels.
  if (labels.size() != 2 || (!std::isnan(pos_label) && labels.contains(pos_label))) return {};
  return unexpected(MlError::invalid_input(fmt::format(
      "pos_label={} is not a valid label. It should be one of [{}]", float_display(pos_label),
      label_list(labels))));
}

}  // namespace

Result<void, MlError> check_score_length(std::size_t true_len, std::size_t score_len) {
  if (true_len != score_len) {
    return unexpected(MlError::shape_mismatch(fmt::format("y_true has {} elements", true_len),
                                              fmt::format("y_score has {} elements", score_len)));
  }
  if (true_len == 0) return unexpected(MlError::invalid_input("input arrays are empty"));
  return {};
}

// Labels 1, 0, 1 with scores 0.9, 0.9, 0.4 and no weights give thresholds inf, 0.9, 0.4, fpr 0, 1,
// 1 and tpr 0, 0.5, 1: the tied pair moves both rates in a single step.
Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label,
                                    const SampleWeight& weights) {
  if (auto ok = check_score_length(y_true.size, y_score.size); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  const std::size_t n = y_true.size;
  const std::vector<std::size_t> order = score_order(y_score);
  auto positive = [&](std::size_t i) { return std::abs(y_true[i] - pos_label) < 1e-10; };
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += positive(i) ? 1 : 0;
  // Counts samples, not weights: with one class absent, one of the two rates would have a zero
  // divisor.
  if (positives == 0 || positives == n) {
    return unexpected(
        MlError::invalid_input("ROC curve requires both positive and negative samples"));
  }

  RocCurve curve;
  curve.fpr.reserve(n + 1);
  curve.tpr.reserve(n + 1);
  curve.thresholds.reserve(n + 1);
  double tp = 0, fp = 0;
  // Stores raw totals; they become rates after the walk, once the class totals are known.
  auto emit = [&](double threshold) {
    curve.fpr.push_back(fp);
    curve.tpr.push_back(tp);
    curve.thresholds.push_back(threshold);
  };
  double prev = std::numeric_limits<double>::infinity();
  for (std::size_t i : order) {
    // Only equal scores share a threshold (NaNs are one group): a fixed gap would merge
    // the distinct probabilities of confident models, all within 1e-15 of 0 or 1.
    const bool same = y_score[i] == prev || (std::isnan(y_score[i]) && std::isnan(prev));
    // Runs before the sample is added, so the point holds the totals up to and including the group
    // of prev, which has just ended.
    if (!same) emit(prev);
    (positive(i) ? tp : fp) += weight_of(weights, i);
    prev = y_score[i];
  }
  // The last group has no successor to close it. order is not empty here, because zero length was
  // refused above.
  emit(y_score[order.back()]);

  // After the walk fp and tp hold the full weight of each class, so the last point divides to (1,
  // 1).
  for (double& v : curve.fpr) v /= fp;
  for (double& v : curve.tpr) v /= tp;
  return curve;
}
Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label) {
  return roc_curve(y_true, y_score, pos_label, std::nullopt);
}

Result<double, MlError> auc(VectorView x, VectorView y) {
  if (auto ok = check_score_length(x.size, y.size); !ok) return unexpected(ok.error());
  if (x.size < 2) return unexpected(MlError::invalid_input("at least 2 points are required for AUC"));
  double area = 0.0;
  // Points (0, 0), (1, 0.5), (1, 1) give 0.25 + 0 = 0.25: a vertical step has no width and adds
  // nothing.
  for (std::size_t i = 0; i + 1 < x.size; ++i) area += (y[i + 1] + y[i]) * (x[i + 1] - x[i]) * 0.5;
  return area;
}

Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score,
                                      const SampleWeight& weights) {
  // Checked ahead of the label choice, which sees y_true alone, so a length mismatch is reported
  // before a label problem. The weights are checked later, in roc_curve.
  if (auto ok = check_score_length(y_true.size, y_score.size); !ok) return unexpected(ok.error());
  auto positive = greater_label_positive("roc_auc_score", y_true);
  if (!positive) return unexpected(positive.error());
  auto curve = roc_curve(y_true, y_score, *positive, weights);
  if (!curve) return unexpected(curve.error());
  return auc(VectorView(curve->fpr), VectorView(curve->tpr));
}

// Labels 1, 0, 1 in score order give precision 1, 1, 0.5, 2/3 and recall 0, 0.5, 0.5, 1, the first
// entry of each being the leading point. Tied scores still give one point each, so their input
// order shapes the curve.
Result<PrecisionRecallCurve, MlError> precision_recall_curve(VectorView y_true,
                                                             VectorView y_score, double pos_label) {
  if (auto ok = check_score_length(y_true.size, y_score.size); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = y_true.size;
  auto positive = [&](std::size_t i) { return y_true[i] == pos_label; };
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += positive(i) ? 1 : 0;
  if (positives == 0) {
    return unexpected(MlError::invalid_input("precision-recall curve requires positive samples"));
  }

  PrecisionRecallCurve curve;
  curve.precision.reserve(n + 1);
  curve.recall.reserve(n + 1);
  curve.thresholds.reserve(n);
  curve.precision.push_back(1.0);
  curve.recall.push_back(0.0);
  const double p = static_cast<double>(positives);
  std::size_t tp = 0, fp = 0;
  for (std::size_t i : score_order(y_score)) {
    if (positive(i)) {
      ++tp;
    } else {
      ++fp;
    }
    // The current sample is already counted, so tp + fp is at least 1.
    curve.precision.push_back(static_cast<double>(tp) / static_cast<double>(tp + fp));
    curve.recall.push_back(static_cast<double>(tp) / p);
    curve.thresholds.push_back(y_score[i]);
  }
  return curve;
}

Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score) {
  return roc_auc_score(y_true, y_score, std::nullopt);
}

Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score,
                                                double pos_label, const SampleWeight& weights) {
  // Comes before the length check, so an invalid label is the error reported when both are wrong.
  if (auto ok = check_pos_label(y_true, pos_label); !ok) return unexpected(ok.error());
  if (auto ok = check_score_length(y_true.size, y_score.size); !ok) return unexpected(ok.error());
  if (auto ok = check_sample_weight(y_true.size, weights); !ok) return unexpected(ok.error());
  const auto positive = [&](std::size_t i) { return y_true[i] == pos_label; };
  double positives = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    if (!positive(i)) continue;
    any = true;
    positives += weight_of(weights, i);
  }
  if (!any)
    return unexpected(MlError::invalid_input("precision-recall curve requires positive samples"));
  const std::vector<std::size_t> order = score_order(y_score);
  double ap = 0.0, tp = 0.0, fp = 0.0, recall = 0.0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    (positive(i) ? tp : fp) += weight_of(weights, i);
    // Totals grow through a run of equal scores and are read at its last sample. The end test
    // comes first and keeps order[k + 1] in range.
    const bool last_of_threshold = k + 1 == order.size() || y_score[order[k + 1]] != y_score[i];
    // Leading samples of weight 0 leave both totals at 0; skipping them avoids 0/0, and recall
    // stays as it was.
    if (!last_of_threshold || tp + fp == 0.0) continue;
    const double now = tp / positives;
    // Unweighted labels 1, 0, 1 with scores 0.9, 0.8, 0.4 add 0.5 · 1, then 0, then 0.5 · 2/3,
    // about 0.833 in total. A threshold that brings no new positive leaves recall unchanged and
    // adds nothing.
    ap += (now - recall) * tp / (tp + fp);
    recall = now;
  }
  return ap;
}
Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score) {
  return average_precision_score(y_true, y_score, 1.0, std::nullopt);
}

}  // namespace verided::ml::metrics
