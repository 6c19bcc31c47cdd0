// Ranking measures of continuous scores against labels: the ROC curve, the trapezoidal area
// under a polyline, the ROC area, the precision-recall curve and average precision. A larger
// score speaks more for the positive class. Samples are taken in score order: largest score
// first, equal scores in input order (a NaN score sorts after every number). Pure functions.
#pragma once

#include <cstddef>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::metrics {

using core::MlError;
using core::VectorView;

// ShapeMismatch "y_true has {} elements" / "y_score has {} elements" when the lengths
// differ, else InvalidInput "input arrays are empty" when they are 0.
Result<void, MlError> check_score_length(std::size_t true_len, std::size_t score_len);

// One point per group of equal scores (NaN scores are one group), from (0, 0) at threshold
// +inf to (1, 1) at the smallest score; collinear points are kept. All three arrays have one
// length.
struct RocCurve {
  std::vector<double> fpr, tpr, thresholds;
};

// One point per sample (equal scores are not merged) after the leading (precision 1,
// recall 0): precision and recall hold n + 1 entries, thresholds n.
struct PrecisionRecallCurve {
  std::vector<double> precision, recall, thresholds;
};

// A sample is positive when its label lies within 1e-10 of `pos_label`. InvalidInput
// "ROC curve requires both positive and negative samples" when one class is missing.
Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label);
// The same with each sample counting its weight (check_sample_weight).
Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label,
                                    const SampleWeight& weights);

// Σ (y[i+1] + y[i]) · (x[i+1] − x[i]) / 2 with x taken as given (a decreasing x counts
// negative). The lengths are checked as y_true against y_score; InvalidInput "at least 2
// points are required for AUC" for a single point.
Result<double, MlError> auc(VectorView x, VectorView y);

// auc of roc_curve with the greater label of y_true positive (greater_label_positive).
Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score);
Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score,
                                      const SampleWeight& weights);

// A sample is positive when its label equals `pos_label`. InvalidInput "precision-recall
// curve requires positive samples" when there is none.
Result<PrecisionRecallCurve, MlError> precision_recall_curve(VectorView y_true,
                                                             VectorView y_score,
                                                             double pos_label = 1.0);

// Σ (recall[k] − recall[k−1]) · precision[k] over the thresholds k, the distinct scores
// from the largest down (equal scores are one threshold, so their input order does not
// count), of the positive label `pos_label` (1 without one). With two classes in y_true,
// it must be one of them: InvalidInput "pos_label=1 is not a valid label. It should be one
// of [2, 3]" otherwise. With weights, each sample counts its weight.
Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score);
Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score,
                                                double pos_label, const SampleWeight& weights);

}  // namespace verided::ml::metrics
