// PerformanceAnomalyNode: scores every point of one metric time series and flags the
// anomalous ones, by a z-score test against the whole series (the default), an
// interquartile-range fence test or a moving-average test against the preceding points.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>


#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPerformanceAnomaly = "PerformanceAnomalyNode";
constexpr double kDefaultSensitivity = 2.0;
constexpr std::uint64_t kDefaultWindow = 10;

std::vector<workflow::ParamDef> anomaly_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"anomalies", ParamType::array_of(K::Object), false, std::nullopt, "Anomaly analysis results per point"},
       {"baseline_mean", K::Float, false, std::nullopt, "Baseline mean value"},
       {"baseline_stddev", K::Float, false, std::nullopt, "Baseline standard deviation"},
       {"anomaly_count", K::Integer, false, std::nullopt, "Number of anomalous points detected"}},
      d);
}

// The scale of `score` depends on the detector, so scores of different methods can't be compared
// with each other or all read against the sensitivity.
struct AnomalyPointResult {
  double score = 0.0;
  bool is_anomaly = false;
};

// Scores each value by its distance from the series mean in standard deviations. The value itself
// is part of that baseline, so an outlier widens the spread it is measured by: for 0, 0, 0, 0, 10
// the mean is 2 and the deviation 4, so the 10 scores exactly 2 and, the test being strict, is not
// flagged at sensitivity 2.
std::vector<AnomalyPointResult> zscore_results(std::span<const double> values, double k) {
  const PopulationFigures f = population_figures(values);
  std::vector<AnomalyPointResult> out;
  out.reserve(values.size());
  for (double v : values) {
    // A constant series has zero variance and scores 0 instead of dividing by zero. A NaN variance
    // fails the comparison too, so a NaN in the series leaves every point at 0 and unflagged.
    const double score = f.variance > 0.0 ? std::abs(v - f.mean) / f.stddev : 0.0;
    out.push_back({score, score > k});
  }
  return out;
}

// Quartiles by position in the sorted values, without interpolation; NaN values sort last.
std::vector<AnomalyPointResult> iqr_results(std::span<const double> values, const std::vector<double>& sorted,
                                            double k) {
  // `sorted` must hold at least one value, or the quartile reads run out of bounds;
  // detect_anomalies returns early for an empty series. For 1 to 8 the indexes are 2 and 6, giving
  // quartiles 3 and 7.
  const std::size_t n = sorted.size();
  const double q1 = sorted[n / 4];
  const double q3 = sorted[3 * n / 4];
  const double iqr = q3 - q1;
  // With quartiles 3 and 7 and k = 2, the range is 4 and the fences are -5 and 15; a value on a
  // fence is not flagged.
  const double lower = q1 - k * iqr;
  const double upper = q3 + k * iqr;
  std::vector<AnomalyPointResult> out;
  out.reserve(values.size());
  for (double v : values) {
    // The score is the distance from the midpoint of the quartiles in units of their range, so a
    // fence lies at k + 0.5, not k: 15 scores (15 - 5) / 4 = 2.5. When the quartiles are equal the
    // score is 0, but the fences collapse onto that value and a differing point is still flagged.
    const double score = iqr > 0.0 ? std::abs((v - (q1 + q3) * 0.5) / iqr) : 0.0;
    out.push_back({score, v > upper || v < lower});
  }
  return out;
}

// The window of point i: the up to w values before it, or the point itself for the first.
std::span<const double> preceding_window(std::span<const double> values, std::size_t i, std::uint64_t w) {
  // Comparing first keeps the unsigned subtraction from wrapping, and the cast then narrows only a
  // `w` below `i`. For i = 12 and w = 10 the window is positions 2 to 11.
  const std::size_t begin = w >= i ? 0 : i - static_cast<std::size_t>(w);
  const std::size_t end = std::max<std::size_t>(i, 1);
  // A zero `w` leaves nothing before any point but the first, so begin meets end and the window is
  // empty.
  return begin >= end ? std::span<const double>() : values.subspan(begin, end - begin);
}

// Measures a value against the mean of its window. One preceding value has no spread of its own,
// so the deviation of the whole series stands in for the score, and such a point is never flagged;
// an empty window makes the value its own mean, at distance 0.
AnomalyPointResult moving_average_result(std::span<const double> window, double value, double global_stddev, double k) {
  double window_mean = value;
  double window_stddev = global_stddev;
  if (!window.empty()) {
    const PopulationFigures f = population_figures(window);
    window_mean = f.mean;
    if (window.size() >= 2) window_stddev = f.stddev;
  }
  // A window of equal values has zero deviation; the epsilon floor keeps the threshold above zero
  // for a positive k, so even a small step away from a flat stretch is flagged.
  const double threshold = std::max(window_stddev, std::numeric_limits<double>::epsilon()) * k;
  const double distance = std::abs(value - window_mean);
  // The score is relative to the threshold, so 1 is the limit whatever k is. With window mean 5,
  // deviation 2 and k = 2 the threshold is 4, and a value of 10 scores 1.25 and is flagged.
  return {distance / threshold, window.size() >= 2 && distance > threshold};
}

// Figures are recomputed for each window, so the work grows with series length times window size.
// The first two points have at most one value in their window and can't be flagged.
std::vector<AnomalyPointResult> moving_average_results(std::span<const double> values, std::uint64_t w, double k) {
  const double global_stddev = population_figures(values).stddev;
  std::vector<AnomalyPointResult> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    out.push_back(moving_average_result(preceding_window(values, i, w), values[i], global_stddev, k));
  return out;
}

// In the order of kAnomalyMethods; z-score is the default.
enum class AnomalyMethod { ZScore, Iqr, MovingAverage };
constexpr std::array<std::string_view, 3> kAnomalyMethods{"zscore", "iqr", "moving_average"};

// Every detector compares a distance with the sensitivity; against NaN no comparison holds and
// against an infinity none fails, so either would leave the monitor silent: it is a finite
// number, zero or more. A negative window would read as a huge unsigned count, longer than
// any series: refused.
const workflow::NodeSettings& anomaly_settings() {
  // Built once, on the first call, and kept for the rest of the program, because the declared type
  // stores its address.
  static const workflow::NodeSettings declared{{
      {.key = "metrics_history",
       .kind = settings::SettingKind::Array,
       .description = "Time series: [{timestamp, value}]",
       .required = true,
       .element = settings::SettingKind::Object},
      {.key = "metric_name", .kind = settings::SettingKind::Text, .description = "Name of the metric being analyzed"},
      {.key = "detection_method",
       .kind = settings::SettingKind::Word,
       .description = "Detection method: zscore (default), iqr, moving_average",
       .default_value = Value::from_str(kAnomalyMethods[0]),
       .words = {kAnomalyMethods.begin(), kAnomalyMethods.end()}},
      {.key = "sensitivity",
       .kind = settings::SettingKind::Number,
       .description = "Sensitivity threshold (default: 2.0 sigma)",
       .default_value = Value(kDefaultSensitivity),
       .min_number = 0.0},
      {.key = "window_size",
       .kind = settings::SettingKind::Count,
       .description = "Window size for moving average (default: 10)",
       .default_value = Value(static_cast<std::int64_t>(kDefaultWindow))},
  }};
  return declared;
}

struct AnomalySettings {
  AnomalyMethod method;
  double sensitivity;
  std::uint64_t window;
};

// Negative zero passes the bound as zero does; written as a negative, it is refused as one.
Result<AnomalySettings, workflow::NodeError> anomaly_settings_of(const settings::Values& now) {
  const double k = now.number("sensitivity");
  if (std::signbit(k))
    return std::unexpected(workflow::NodeError::invalid_input("sensitivity", "a finite number of at least 0", "-0.0"));
  // The chosen word's index is cast straight to the enum, so a method added or moved in
  // kAnomalyMethods must change in AnomalyMethod as well.
  return AnomalySettings{static_cast<AnomalyMethod>(now.word("detection_method")), k, now.count("window_size")};
}

Value point_object(const MetricPoint& point, const AnomalyPointResult& result) {
  return Value(ValueMap{{"timestamp", Value(point.timestamp)},
                        {"value", Value(point.value)},
                        {"score", Value(result.score)},
                        {"is_anomaly", Value(result.is_anomaly)}});
}

// Pairs points with results by index, unchecked: `results` needs an entry for each point, in the
// same order. The `anomalies` list carries all points, flagged or not; only the count is limited
// to flagged ones.
ValueMap anomaly_outputs_of(const std::vector<MetricPoint>& points, const std::vector<AnomalyPointResult>& results,
                            const PopulationFigures& baseline) {
  core::Array anomalies;
  anomalies.reserve(points.size());
  std::int64_t count = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    anomalies.push_back(point_object(points[i], results[i]));
    if (results[i].is_anomaly) ++count;
  }
  return node_util::map_of("anomalies", std::move(anomalies), "anomaly_count", count, "baseline_mean", baseline.mean,
                           "baseline_stddev", baseline.stddev);
}

ValueMap detect_anomalies(const std::vector<MetricPoint>& points, const AnomalySettings& settings) {
  std::vector<double> values;
  values.reserve(points.size());
  for (const MetricPoint& p : points) values.push_back(p.value);
  // Must come before the detectors, since the quartile lookup indexes into the series. An empty
  // series yields an empty list, a zero count and zero baseline figures.
  if (values.empty()) return anomaly_outputs_of(points, {}, {});
  if (settings.method == AnomalyMethod::MovingAverage)
    return anomaly_outputs_of(points, moving_average_results(values, settings.window, settings.sensitivity),
                              population_figures(values));
  if (settings.method == AnomalyMethod::Iqr) {
    // The baseline of this detector is summed in ascending order.
    const std::vector<double> sorted = sorted_ascending(values);
    // The detector gets the unsorted values as well, so that its results line up with the points;
    // only the quartiles and the baseline come from the sorted copy.
    return anomaly_outputs_of(points, iqr_results(values, sorted, settings.sensitivity), population_figures(sorted));
  }
  return anomaly_outputs_of(points, zscore_results(values, settings.sensitivity), population_figures(values));
}

// Takes `inputs` by value, so the history pointer refers to a map held by the coroutine itself and
// stays valid until the points are read.
async::Task<workflow::NodeResult> find_anomalies(const settings::Values&, settings::Values now, ValueMap inputs) {
  VERIDED_CO_TRY(history, data_list(inputs, "metrics_history"));
  VERIDED_CO_TRY(settings, anomaly_settings_of(now));
  co_return detect_anomalies(metric_points(**history, kPerformanceAnomaly, "metrics_history"), *settings);
}

// Metadata and factory both start from this declaration, so a change to the ports or settings made
// here reaches both.
DeclaredType anomaly_type() {
  return declared_type(kPerformanceAnomaly, anomaly_settings(), &anomaly_outputs, &find_anomalies);
}

}  // namespace

workflow::NodeMetadata performance_anomaly_metadata() { return declared_type_metadata(anomaly_type()); }

std::unique_ptr<workflow::NodeFactory> performance_anomaly_factory() { return declared_factory(anomaly_type()); }

}  // namespace verided::nodes::monitoring
