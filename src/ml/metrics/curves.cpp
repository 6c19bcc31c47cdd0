#include "ml/metrics/curves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace verided::ml::metrics {

namespace {

// Sample indices by score, largest first; equal scores keep their input order. NaN scores
// go last so that the order stays a strict weak one.
std::vector<std::size_t> score_order(VectorView y_score) {
  std::vector<std::size_t> order(y_score.size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double sa = y_score[a], sb = y_score[b];
    if (std::isnan(sa)) return false;
    return std::isnan(sb) || sa > sb;
  });
  return order;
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

Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_score, double pos_label) {
  if (auto ok = check_score_length(y_true.size, y_score.size); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = y_true.size;
  const std::vector<std::size_t> order = score_order(y_score);
  auto positive = [&](std::size_t i) { return std::abs(y_true[i] - pos_label) < 1e-10; };
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += positive(i) ? 1 : 0;
  if (positives == 0 || positives == n) {
    return unexpected(
        MlError::invalid_input("ROC curve requires both positive and negative samples"));
  }

  RocCurve curve;
  curve.fpr.reserve(n + 1);
  curve.tpr.reserve(n + 1);
  curve.thresholds.reserve(n + 1);
  std::size_t tp = 0, fp = 0;
  auto emit = [&](double threshold) {
    curve.fpr.push_back(static_cast<double>(fp));
    curve.tpr.push_back(static_cast<double>(tp));
    curve.thresholds.push_back(threshold);
  };
  double prev = std::numeric_limits<double>::infinity();
  for (std::size_t i : order) {
    if (std::abs(y_score[i] - prev) > 1e-15) emit(prev);
    if (positive(i)) {
      ++tp;
    } else {
      ++fp;
    }
    prev = y_score[i];
  }
  emit(y_score[order.back()]);

  const double p = static_cast<double>(positives), negatives = static_cast<double>(n - positives);
  for (double& v : curve.fpr) v /= negatives;
  for (double& v : curve.tpr) v /= p;
  return curve;
}

Result<double, MlError> auc(VectorView x, VectorView y) {
  if (auto ok = check_score_length(x.size, y.size); !ok) return unexpected(ok.error());
  if (x.size < 2) return unexpected(MlError::invalid_input("at least 2 points are required for AUC"));
  double area = 0.0;
  for (std::size_t i = 0; i + 1 < x.size; ++i) area += (y[i + 1] + y[i]) * (x[i + 1] - x[i]) * 0.5;
  return area;
}

Result<double, MlError> roc_auc_score(VectorView y_true, VectorView y_score) {
  auto curve = roc_curve(y_true, y_score, 1.0);
  if (!curve) return unexpected(curve.error());
  return auc(VectorView(curve->fpr), VectorView(curve->tpr));
}

Result<PrecisionRecallCurve, MlError> precision_recall_curve(VectorView y_true,
                                                             VectorView y_score) {
  if (auto ok = check_score_length(y_true.size, y_score.size); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = y_true.size;
  std::size_t positives = 0;
  for (std::size_t i = 0; i < n; ++i) positives += y_true[i] > 0.5 ? 1 : 0;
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
    if (y_true[i] > 0.5) {
      ++tp;
    } else {
      ++fp;
    }
    curve.precision.push_back(static_cast<double>(tp) / static_cast<double>(tp + fp));
    curve.recall.push_back(static_cast<double>(tp) / p);
    curve.thresholds.push_back(y_score[i]);
  }
  return curve;
}

Result<double, MlError> average_precision_score(VectorView y_true, VectorView y_score) {
  auto curve = precision_recall_curve(y_true, y_score);
  if (!curve) return unexpected(curve.error());
  double ap = 0.0;
  for (std::size_t i = 1; i < curve->recall.size(); ++i) {
    ap += (curve->recall[i] - curve->recall[i - 1]) * curve->precision[i];
  }
  return ap;
}

}  // namespace verided::ml::metrics
