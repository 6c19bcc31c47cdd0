/*
 * Turns label, score and prediction arrays into evaluation results, and metric histories into an
 * SVG chart. Each calculation first checks its input through shared helpers and returns an error
 * instead of a partial result. The two evaluate functions chain these calculations and, when given
 * a run id, send the headline numbers to the tracker backend as the last step, so an input error
 * leaves nothing logged. The chart renderer stands apart: it derives one value scale and one step
 * scale from all the series and writes the markup as a string. Nothing here keeps state between
 * calls.
 */
#include "ml/engine/visualizer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "formats/xml/xml_escape.hpp"
#include "ml/engine/tracker_backend.hpp"

namespace verided::ml::engine::visualizer {

namespace {

using core::VectorView;

Result<void, MlError> same_length(VectorView a, VectorView b, std::string_view a_name,
                                  std::string_view b_name) {
  if (a.size != b.size) {
    return std::unexpected(MlError::shape_mismatch(fmt::format("{} has {} elements", a_name, a.size),
                                                   fmt::format("{} has {} elements", b_name, b.size)));
  }
  return {};
}

// Lengths are compared first, so one empty array beside a filled one is reported as a mismatch
// rather than as empty input. Callers such as prediction_scatter and residual_distribution divide
// by the sample count and rely on it being above zero here.
Result<void, MlError> check_pair(VectorView y_true, VectorView y_pred, std::string_view second) {
  if (auto ok = same_length(y_true, y_pred, "y_true", second); !ok) return ok;
  if (y_true.size == 0) return std::unexpected(MlError::invalid_input("input arrays are empty"));
  return {};
}

Result<void, MlError> check_labelled(VectorView y_true, VectorView y_pred,
                                     const std::vector<double>& labels) {
  if (auto ok = check_pair(y_true, y_pred, "y_pred"); !ok) return ok;
  if (labels.empty()) return std::unexpected(MlError::invalid_input("labels array is empty"));
  return {};
}

// Label bit pattern -> position; a repeated label resolves to its later position.
class LabelIndex {
 public:
  explicit LabelIndex(const std::vector<double>& labels) {
    positions_.reserve(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) positions_[std::bit_cast<std::uint64_t>(labels[i])] = i;
  }
  // Matching is by exact bits, with no tolerance: 0.0 and -0.0 are different labels, and a NaN is
  // found only by a NaN with the same bits.
  std::optional<std::size_t> find(double label) const {
    const auto it = positions_.find(std::bit_cast<std::uint64_t>(label));
    if (it == positions_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::uint64_t, std::size_t> positions_;
};

// Covers a class that was never predicted or never present: its ratio is 0 instead of a NaN that
// would spread into the averages.
double ratio_or_zero(double num, double den) { return den > 0.0 ? num / den : 0.0; }

}  // namespace

// Rows are true labels and columns predicted ones, both in the order of `labels`. A sample with
// either value outside the list is skipped, so the cells can add up to less than the sample count.
Result<ConfusionMatrix, MlError> confusion_matrix(VectorView y_true, VectorView y_pred,
                                                  const std::vector<double>& labels) {
  if (auto ok = check_labelled(y_true, y_pred, labels); !ok) return std::unexpected(ok.error());
  const LabelIndex index(labels);
  ConfusionMatrix out{std::vector<std::vector<std::uint64_t>>(labels.size(),
                                                              std::vector<std::uint64_t>(labels.size(), 0)),
                      labels};
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const auto t = index.find(y_true[i]);
    const auto p = index.find(y_pred[i]);
    if (t && p) ++out.matrix[*t][*p];
  }
  return out;
}

// Counts hits and misses per class in one pass, then derives ratios and averages. With labels {0,
// 1}, truth 0,0,1,1 and predictions 0,1,1,1, class 0 has precision 1, recall 0.5 and F1 0.667,
// class 1 has precision 0.667, recall 1 and F1 0.8, and accuracy is 3/4.
Result<ClassificationReport, MlError> classification_report(VectorView y_true, VectorView y_pred,
                                                            const std::vector<double>& labels) {
  if (auto ok = check_labelled(y_true, y_pred, labels); !ok) return std::unexpected(ok.error());
  const LabelIndex index(labels);
  const std::size_t k = labels.size();
  std::vector<std::uint64_t> tp(k, 0), fp(k, 0), fn(k, 0), support(k, 0);
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const auto t = index.find(y_true[i]);
    const auto p = index.find(y_pred[i]);
    if (t) ++support[*t];
    if (t && p && *t == *p) {
      ++tp[*t];
      continue;
    }
    // Unlike in the confusion matrix, a sample with one unlisted value still counts: a listed
    // truth with an unlisted prediction is a miss for its class, and a listed prediction with an
    // unlisted truth is a false positive.
    if (t) ++fn[*t];
    if (p) ++fp[*p];
  }
  ClassificationReport report;
  std::uint64_t total_tp = 0;
  for (std::size_t c = 0; c < k; ++c) {
    ClassMetrics m;
    m.label = labels[c];
    m.precision = ratio_or_zero(static_cast<double>(tp[c]), static_cast<double>(tp[c] + fp[c]));
    m.recall = ratio_or_zero(static_cast<double>(tp[c]), static_cast<double>(tp[c] + fn[c]));
    m.f1_score = ratio_or_zero(2.0 * m.precision * m.recall, m.precision + m.recall);
    m.support = support[c];
    report.total_support += support[c];
    total_tp += tp[c];
    report.classes.push_back(m);
  }
  // Macro averages weigh each listed class equally, including those with no samples, which pull
  // the average down. The divisor is at least 1 because an empty label list was refused above.
  const double kd = static_cast<double>(k);
  const double s = static_cast<double>(report.total_support);
  for (const ClassMetrics& m : report.classes) {
    report.macro_precision += m.precision / kd;
    report.macro_recall += m.recall / kd;
    report.macro_f1 += m.f1_score / kd;
    if (s > 0.0) {
      const double w = static_cast<double>(m.support);
      report.weighted_precision += w * m.precision;
      report.weighted_recall += w * m.recall;
      report.weighted_f1 += w * m.f1_score;
    }
  }
  // The divisor is the number of samples whose true label is listed, so samples with an unlisted
  // truth do not affect accuracy.
  if (s > 0.0) {
    report.weighted_precision /= s;
    report.weighted_recall /= s;
    report.weighted_f1 /= s;
    report.accuracy = static_cast<double>(total_tp) / s;
  }
  return report;
}

namespace {
// Of two classes the greater label is the positive one ({1, 2} scores 2, as {0, 1} scores 1);
// any other label set keeps 1 as the positive class.
double roc_positive_label(VectorView y_true) {
  // NaN stands for "not seen yet" in both variables. Comparisons with NaN are false, so the first
  // real label passes the duplicate test below and lands in `low`.
  double low = std::numeric_limits<double>::quiet_NaN(), high = low;
  for (std::size_t i = 0; i < y_true.size; ++i) {
    const double v = y_true[i];
    if (std::isnan(v) || v == low || v == high) continue;
    if (std::isnan(low)) {
      low = v;
    } else if (std::isnan(high)) {
      high = std::max(low, v);
      low = std::min(low, v);
    } else {
      return 1.0;  // a third class
    }
  }
  // With a single class this falls back to 1, and roc_curve then finds only one kind of sample and
  // returns its error.
  return std::isnan(high) ? 1.0 : high;
}
}  // namespace

// Sweeps the threshold from the highest score down, adding a point whenever the score changes.
// Scores 0.9, 0.8, 0.8, 0.3 with labels 1, 0, 1, 0 give the (fpr, tpr) points (0, 0), (0, 0.5),
// (0.5, 1) and (1, 1), with thresholds infinity, 0.9, 0.8 and 0.3.
Result<RocCurve, MlError> roc_curve(VectorView y_true, VectorView y_scores) {
  if (auto ok = check_pair(y_true, y_scores, "y_scores"); !ok) return std::unexpected(ok.error());
  const std::size_t n = y_true.size;
  const double positive_label = roc_positive_label(y_true);
  std::vector<bool> positive(n);
  double p_count = 0.0, n_count = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    positive[i] = std::abs(y_true[i] - positive_label) < 1e-10;
    (positive[i] ? p_count : n_count) += 1.0;
  }
  // Both counts are divisors in `point` below, so neither may be zero.
  if (p_count == 0.0 || n_count == 0.0) {
    return std::unexpected(MlError::invalid_input("ROC curve requires both positive and negative samples"));
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return y_scores[a] > y_scores[b]; });
  RocCurve curve;
  auto point = [&](double fp, double tp, double threshold) {
    curve.fpr.push_back(fp / n_count);
    curve.tpr.push_back(tp / p_count);
    curve.thresholds.push_back(threshold);
  };
  // Starting at infinity makes the first finite score emit the (0, 0) corner before any sample is
  // counted.
  double prev = std::numeric_limits<double>::infinity(), fp = 0.0, tp = 0.0;
  for (const std::size_t i : order) {
    const double s = y_scores[i];
    if (s != prev) point(fp, tp, prev);  // only equal scores share a point, as roc_curve
    (positive[i] ? tp : fp) += 1.0;
    prev = s;
  }
  // The loop emits a point only when the score changes, so the last group of equal scores is still
  // pending. By now every sample is counted, which places this point at (1, 1).
  point(fp, tp, y_scores[order.back()]);
  return curve;
}

// Adds up trapezoids between neighbouring points, so tied scores contribute a sloped segment. The
// four points in the example at roc_curve give 0.375 + 0.5 = 0.875. Fewer than two points give 0,
// and writing the bound as i + 1 keeps an empty curve from wrapping the unsigned size.
double roc_auc(const RocCurve& c) {
  double area = 0.0;
  for (std::size_t i = 0; i + 1 < c.fpr.size(); ++i) {
    area += (c.tpr[i + 1] + c.tpr[i]) * (c.fpr[i + 1] - c.fpr[i]) * 0.5;
  }
  return area;
}

// Ranks start at 1 and ties keep their input order: importances 0.2, 0.5, 0.2 for a, b, c rank b
// first, a second and c third. Indices are sorted rather than values so that each name stays with
// its number.
Result<std::vector<FeatureImportanceEntry>, MlError> feature_importance(
    const std::vector<double>& importances, const std::vector<std::string>& names) {
  if (importances.size() != names.size()) {
    return std::unexpected(MlError::shape_mismatch(fmt::format("{} importances", importances.size()),
                                                   fmt::format("{} feature names", names.size())));
  }
  std::vector<std::size_t> order(importances.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return importances[a] > importances[b]; });
  std::vector<FeatureImportanceEntry> out;
  out.reserve(order.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    out.push_back({names[order[r]], importances[order[r]], r + 1});
  }
  return out;
}

// For truth 1, 2, 3 and predictions 1, 2, 4 the squared errors sum to 1 and the spread around the
// mean to 2, so r_squared is 0.5 and rmse is 0.577. r_squared goes below zero when the predictions
// do worse than the mean would.
Result<PredictionScatter, MlError> prediction_scatter(VectorView y_true, VectorView y_pred) {
  if (auto ok = check_pair(y_true, y_pred, "y_pred"); !ok) return std::unexpected(ok.error());
  PredictionScatter out{y_true.to_vector(), y_pred.to_vector(), 0.0, 0.0};
  const double n = static_cast<double>(y_true.size);
  double mean = 0.0;
  for (const double v : out.y_true) mean += v;
  mean /= n;
  double ss_res = 0.0, ss_tot = 0.0;
  for (std::size_t i = 0; i < out.y_true.size(); ++i) {
    ss_res += (out.y_true[i] - out.y_pred[i]) * (out.y_true[i] - out.y_pred[i]);
    ss_tot += (out.y_true[i] - mean) * (out.y_true[i] - mean);
  }
  // A constant target explains nothing: 0 rather than a division by (almost) zero.
  out.r_squared = std::abs(ss_tot) < 1e-15 ? 0.0 : 1.0 - ss_res / ss_tot;
  out.rmse = std::sqrt(ss_res / n);
  return out;
}

// A residual is truth minus prediction, so a positive one means the prediction was too low.
// Residuals 0, 1, 2, 4 in two bins give a width of 2 and quotients 0, 0.5, 1, 2; the last is
// pulled back into bin 1, and each bin holds two.
Result<ResidualDistribution, MlError> residual_distribution(VectorView y_true, VectorView y_pred,
                                                            std::size_t n_bins) {
  if (auto ok = check_pair(y_true, y_pred, "y_pred"); !ok) return std::unexpected(ok.error());
  if (n_bins == 0) return std::unexpected(MlError::invalid_input("n_bins must be > 0"));
  const std::size_t n = y_true.size;
  std::vector<double> r(n);
  ResidualDistribution out;
  out.min = std::numeric_limits<double>::infinity();
  out.max = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = y_true[i] - y_pred[i];
    out.mean += r[i];
    // A NaN residual must not decide the bin edges, though it has already entered the mean and
    // makes both the mean and std_dev NaN.
    if (!std::isnan(r[i])) {
      out.min = std::min(out.min, r[i]);
      out.max = std::max(out.max, r[i]);
    }
  }
  out.mean /= static_cast<double>(n);
  double var = 0.0;
  for (const double v : r) var += (v - out.mean) * (v - out.mean);
  // The population form, dividing by n rather than n - 1, so a single sample gives 0 instead of a
  // division by zero.
  out.std_dev = std::sqrt(var / static_cast<double>(n));
  // Equal residuals would give bins of zero width and a division by zero below. One bin holding
  // every sample is returned instead, so callers must not count on getting n_bins bins.
  if (std::abs(out.max - out.min) < 1e-15) {
    out.bins.push_back({out.min, out.max, n});
    return out;
  }
  const double width = (out.max - out.min) / static_cast<double>(n_bins);
  std::vector<std::uint64_t> counts(n_bins, 0);
  for (const double v : r) {
    const double q = (v - out.min) / width;
    // Negative and NaN quotients fall into the first bin, the maximum into the last.
    const std::size_t k = q >= 0.0 ? std::min(verided::core::saturating_cast<std::size_t>(std::floor(q)), n_bins - 1) : 0;
    ++counts[k];
  }
  for (std::size_t k = 0; k < n_bins; ++k) {
    // Edges are multiplied out from the minimum rather than summed step by step, so rounding does
    // not build up and one bin's upper edge is computed exactly like the next bin's lower edge.
    out.bins.push_back({out.min + static_cast<double>(k) * width, out.min + static_cast<double>(k + 1) * width,
                        counts[k]});
  }
  return out;
}

namespace {

Result<std::optional<std::vector<FeatureImportanceEntry>>, MlError> optional_importance(
    const std::optional<NamedImportances>& importances) {
  // Importances that were not given are a success with no value; importances whose count differs
  // from the names' are an error that stops the whole evaluation.
  if (!importances) return std::optional<std::vector<FeatureImportanceEntry>>();
  auto ranked = feature_importance(importances->first, importances->second);
  if (!ranked) return std::unexpected(ranked.error());
  return std::optional<std::vector<FeatureImportanceEntry>>(std::move(*ranked));
}

}  // namespace

// The backend is touched only when a run id is given, and only after everything has been computed.
// If logging fails, for instance because the run is unknown, the caller gets that error and not
// the finished evaluation.
Result<ClassificationEvaluation, MlError> evaluate_classification(
    VectorView y_true, VectorView y_pred, const std::vector<double>& labels,
    std::optional<VectorView> y_scores, const std::optional<NamedImportances>& importances,
    const std::optional<std::string>& run_id, TrackerBackend& tracker) {
  auto matrix = confusion_matrix(y_true, y_pred, labels);
  if (!matrix) return std::unexpected(matrix.error());
  auto report = classification_report(y_true, y_pred, labels);
  if (!report) return std::unexpected(report.error());
  ClassificationEvaluation out{std::move(*matrix), std::move(*report), std::nullopt, std::nullopt, std::nullopt};
  if (y_scores) {
    // The curve is optional in the evaluation: an input it cannot be drawn from drops it.
    if (auto curve = roc_curve(y_true, *y_scores)) {
      // The area has to be taken before the next statement moves the curve away.
      out.auc = roc_auc(*curve);
      out.roc_curve = std::move(*curve);
    }
  }
  auto ranked = optional_importance(importances);
  if (!ranked) return std::unexpected(ranked.error());
  out.feature_importance = std::move(*ranked);
  if (run_id) {
    const ClassificationReport& r = out.classification_report;
    std::map<std::string, double, std::less<>> metrics{{"accuracy", r.accuracy},
                                                      {"macro_f1", r.macro_f1},
                                                      {"weighted_f1", r.weighted_f1},
                                                      {"macro_precision", r.macro_precision},
                                                      {"macro_recall", r.macro_recall}};
    // Logged only when a curve could be drawn, so a run may lack "auc" while holding the other
    // five metrics.
    if (out.auc) metrics.emplace("auc", *out.auc);
    if (auto logged = tracker.log_metrics(*run_id, metrics); !logged) return std::unexpected(logged.error());
  }
  return out;
}

Result<RegressionEvaluation, MlError> evaluate_regression(
    VectorView y_true, VectorView y_pred, std::size_t n_bins,
    const std::optional<NamedImportances>& importances, const std::optional<std::string>& run_id,
    TrackerBackend& tracker) {
  auto scatter = prediction_scatter(y_true, y_pred);
  if (!scatter) return std::unexpected(scatter.error());
  auto residuals = residual_distribution(y_true, y_pred, n_bins);
  if (!residuals) return std::unexpected(residuals.error());
  auto ranked = optional_importance(importances);
  if (!ranked) return std::unexpected(ranked.error());
  // The locals are emptied by these moves, so the metrics below must be read from `out`.
  RegressionEvaluation out{std::move(*scatter), std::move(*residuals), std::move(*ranked)};
  if (run_id) {
    const std::map<std::string, double, std::less<>> metrics{
        {"r_squared", out.prediction_scatter.r_squared},
        {"rmse", out.prediction_scatter.rmse},
        {"residual_mean", out.residual_distribution.mean},
        {"residual_std", out.residual_distribution.std_dev}};
    if (auto logged = tracker.log_metrics(*run_id, metrics); !logged) return std::unexpected(logged.error());
  }
  return out;
}

// Titles and metric names are free text, and a raw '<' or '&' would break the document: "loss<1"
// becomes "loss&lt;1". The apostrophe is not in the table, so use the result as element text or
// inside double-quoted attributes only.
std::string escape_xml(std::string_view text) {
  static constexpr formats::xml::XmlEscape kSvgEscapes[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}};
  return formats::xml::escape_with(text, kSvgEscapes);
}

namespace {

// The plot area, with its bottom at 340 and right edge at 580. The same numbers are written out in
// the SVG literals below, so a change here must be made there too.
constexpr double kPlotLeft = 60.0, kPlotTop = 40.0, kPlotWidth = 520.0, kPlotHeight = 300.0;
// The renderer picks a colour with a literal modulo 10, which must stay equal to the length of
// this array.
constexpr const char* kSeriesColours[] = {"#2196F3", "#F44336", "#4CAF50", "#FF9800", "#9C27B0",
                                          "#00BCD4", "#795548", "#607D8B", "#E91E63", "#009688"};

// The chart's plain numbers: all whole, written without a decimal point.
std::string num(double v) { return verided::core::text_forms::float_display(v); }

struct ValueRange {
  double lo = 0.0, range = 1.0;
};

// One scale is shared by all series, so a metric with large values flattens the small ones. NaN
// and infinite values are ignored when choosing it.
ValueRange value_range(const std::map<std::string, std::vector<MetricEntry>, std::less<>>& metrics) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [name, entries] : metrics) {
    for (const MetricEntry& e : entries) {
      if (!std::isfinite(e.value)) continue;
      lo = std::min(lo, e.value);
      hi = std::max(hi, e.value);
    }
  }
  // The limits are still crossed when no finite value was seen; the axis then runs from 0 to 1.
  if (lo > hi) lo = 0.0, hi = 1.0;
  // A flat series at 3 gets an axis from 2.5 to 3.5, which draws it halfway up instead of dividing
  // by a range of zero.
  if (std::abs(hi - lo) < 1e-10) lo -= 0.5, hi += 0.5;
  return {lo, hi - lo};
}

// One more than the largest step, so a lone entry at step 0 does not divide by zero. The last
// point therefore stops short of the right edge: with steps 0 to 9 it sits at 9/10 of the width, x
// = 528.
double step_denominator(const std::map<std::string, std::vector<MetricEntry>, std::less<>>& metrics) {
  std::uint64_t largest = 0;
  for (const auto& [name, entries] : metrics) {
    for (const MetricEntry& e : entries) largest = std::max(largest, e.step);
  }
  return std::max(static_cast<double>(largest) + 1.0, 1.0);
}

}  // namespace

// Series are drawn in the map's key order, which also fixes their colours and legend rows, so
// adding a metric can shift those of the names after it.
std::string render_metric_chart_svg(
    std::string_view title, const std::map<std::string, std::vector<MetricEntry>, std::less<>>& metrics) {
  const double den = step_denominator(metrics);
  const ValueRange vr = value_range(metrics);
  std::string out;
  out.reserve(4096);
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 400" font-family="sans-serif" font-size="12">)";
  out += R"(<rect width="600" height="400" fill="white"/>)";
  out += R"(<text x="300" y="24" text-anchor="middle" font-size="14" font-weight="bold">)";
  out += escape_xml(title);
  out += "</text>";
  out += R"(<rect x="60" y="40" width="520" height="300" fill="none" stroke="#ddd"/>)";
  for (int k = 0; k < 5; ++k) {
    // Gives grid lines at y = 340, 265, 190, 115 and 40, from the lowest value to the highest.
    const double frac = k * 0.25;
    const std::string y = num((1.0 - frac) * kPlotHeight + kPlotTop);
    out += fmt::format(R"(<text x="55" y="{}" text-anchor="end" dominant-baseline="middle" fill="#666">{:.3f}</text>)",
                       y, vr.lo + vr.range * frac);
    out += fmt::format(R"(<line x1="60" y1="{}" x2="580" y2="{}" stroke="#eee"/>)", y, y);
  }
  out += R"(<text x="320" y="395" text-anchor="middle" fill="#666">Step</text>)";
  std::size_t i = 0;
  for (const auto& [name, entries] : metrics) {
    // The position advances before the empty check, so an empty series keeps its colour and legend
    // row and leaves a gap. If the second of three is empty, the third still has its legend at 2 *
    // 18 + 55 = 91.
    const std::size_t position = i++;
    if (entries.empty()) continue;
    const char* colour = kSeriesColours[position % 10];
    std::string points;
    // Points are joined in stored order, not sorted by step, so a history logged with decreasing
    // steps draws a line that runs backwards.
    for (const MetricEntry& e : entries) {
      if (!points.empty()) points += ' ';
      const double x = static_cast<double>(e.step) / den * kPlotWidth + kPlotLeft;
      // SVG's y axis points down, hence the inversion: with a low of 0 and a range of 2, the value
      // 0.5 lands at 0.75 * 300 + 40 = 265.
      const double y = (1.0 - (e.value - vr.lo) / vr.range) * kPlotHeight + kPlotTop;
      fmt::format_to(std::back_inserter(points), "{:.1f},{:.1f}", x, y);
    }
    const std::string legend_y = num(static_cast<double>(position) * 18.0 + 55.0);
    out += fmt::format(R"(<polyline points="{}" fill="none" stroke="{}" stroke-width="2"/>)", points, colour);
    out += fmt::format(R"(<line x1="70" y1="{}" x2="90" y2="{}" stroke="{}" stroke-width="2"/>)", legend_y,
                       legend_y, colour);
    out += fmt::format(R"(<text x="95" y="{}" dominant-baseline="middle" fill="#333">{}</text>)", legend_y,
                       escape_xml(name));
  }
  out += "</svg>";
  return out;
}

}  // namespace verided::ml::engine::visualizer
