// Model evaluation as plain records (confusion matrix, per-class report, ROC curve, ranked
// feature importances, prediction scatter, residual histogram), the two evaluations that
// combine them and log their headline metrics into a tracked run, and the SVG line chart of
// a run's metric histories. Everything but the tracker call of the evaluations is a pure
// function of its arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/tracked_run.hpp"

namespace verided::ml::engine {

using core::MlError;
class TrackerBackend;

struct ConfusionMatrix {
  std::vector<std::vector<std::uint64_t>> matrix;  // rows actual, columns predicted
  std::vector<double> labels;
  bool operator==(const ConfusionMatrix&) const = default;
};

struct ClassMetrics {
  double label = 0.0;
  double precision = 0.0;
  double recall = 0.0;
  double f1_score = 0.0;
  std::uint64_t support = 0;
  bool operator==(const ClassMetrics&) const = default;
};

struct ClassificationReport {
  std::vector<ClassMetrics> classes;
  double macro_precision = 0.0, macro_recall = 0.0, macro_f1 = 0.0;
  double weighted_precision = 0.0, weighted_recall = 0.0, weighted_f1 = 0.0;
  double accuracy = 0.0;
  std::uint64_t total_support = 0;
};

struct RocCurve {
  std::vector<double> fpr, tpr, thresholds;
};

struct FeatureImportanceEntry {
  std::string feature;
  double importance = 0.0;
  std::size_t rank = 0;
  bool operator==(const FeatureImportanceEntry&) const = default;
};

struct PredictionScatter {
  std::vector<double> y_true, y_pred;
  double r_squared = 0.0, rmse = 0.0;
};

struct HistogramBin {
  double left = 0.0, right = 0.0;
  std::uint64_t count = 0;
  bool operator==(const HistogramBin&) const = default;
};

struct ResidualDistribution {
  std::vector<HistogramBin> bins;
  double mean = 0.0, std_dev = 0.0, min = 0.0, max = 0.0;
};

struct ClassificationEvaluation {
  ConfusionMatrix confusion_matrix;
  ClassificationReport classification_report;
  std::optional<RocCurve> roc_curve;
  std::optional<double> auc;
  std::optional<std::vector<FeatureImportanceEntry>> feature_importance;
};

struct RegressionEvaluation {
  PredictionScatter prediction_scatter;
  ResidualDistribution residual_distribution;
  std::optional<std::vector<FeatureImportanceEntry>> feature_importance;
};

// Importances with the names of their features, as the evaluations take them.
using NamedImportances = std::pair<std::vector<double>, std::vector<std::string>>;

namespace visualizer {

Result<ConfusionMatrix, MlError> confusion_matrix(core::VectorView y_true, core::VectorView y_pred,
                                                  const std::vector<double>& labels);
Result<ClassificationReport, MlError> classification_report(core::VectorView y_true,
                                                            core::VectorView y_pred,
                                                            const std::vector<double>& labels);
// Positives are the samples within 1e-10 of the greater label when y_true holds two
// classes, else of 1; scores closer than 1e-15 share a threshold.
Result<RocCurve, MlError> roc_curve(core::VectorView y_true, core::VectorView y_scores);
// Trapezoids over consecutive points, in point order; 0 below two points.
double roc_auc(const RocCurve& curve);
Result<std::vector<FeatureImportanceEntry>, MlError> feature_importance(
    const std::vector<double>& importances, const std::vector<std::string>& names);
Result<PredictionScatter, MlError> prediction_scatter(core::VectorView y_true, core::VectorView y_pred);
Result<ResidualDistribution, MlError> residual_distribution(core::VectorView y_true,
                                                            core::VectorView y_pred,
                                                            std::size_t n_bins);

// With a run id, the headline metrics go into that run of `tracker` last, so a refused
// tracker call leaves nothing logged and yields its error instead of the evaluation.
Result<ClassificationEvaluation, MlError> evaluate_classification(
    core::VectorView y_true, core::VectorView y_pred, const std::vector<double>& labels,
    std::optional<core::VectorView> y_scores, const std::optional<NamedImportances>& importances,
    const std::optional<std::string>& run_id, TrackerBackend& tracker);
Result<RegressionEvaluation, MlError> evaluate_regression(
    core::VectorView y_true, core::VectorView y_pred, std::size_t n_bins,
    const std::optional<NamedImportances>& importances, const std::optional<std::string>& run_id,
    TrackerBackend& tracker);

// & < > and the double quote as entities, the ampersand first.
std::string escape_xml(std::string_view text);
// A 600 × 400 line chart, one polyline and legend row per non-empty series, in key order.
std::string render_metric_chart_svg(
    std::string_view title, const std::map<std::string, std::vector<MetricEntry>, std::less<>>& metrics);

}  // namespace visualizer
}  // namespace verided::ml::engine
