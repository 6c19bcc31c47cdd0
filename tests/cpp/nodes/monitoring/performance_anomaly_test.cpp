// PerformanceAnomalyNode: the point reader, the three detectors and their figures, settings
// of the wrong kind, NaN values and the data-list error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitoring_test_support.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using testing::float_at;
using testing::int_at;
using testing::list;
using testing::object;
using testing::outputs_of;
using testing::expect_list_refusals;
using testing::run_monitor;

using testing::kNaN;

// Feeds PerformanceAnomalyNode short series and checks which points it keeps, how each detector
// scores and flags them, and what baseline it reports. One helper turns plain numbers into points
// without timestamps, another adds the settings and runs the node, and the rest pull flags, scores
// or timestamps out of the result in point order. Settings travel as inputs of the run beside the
// history, not as configuration. Refused settings are checked through `run_monitor`, because the
// helpers expect a successful run.
Value metric_series(std::vector<double> values) {
  core::Array out;
  for (double v : values) out.push_back(object({{"value", Value(v)}}));
  return Value(std::move(out));
}

// `settings` is taken by value, so adding the history leaves a test case's own map as it was.
ValueMap detect_anomalies(Value history, ValueMap settings = {}) {
  settings.insert("metrics_history", std::move(history));
  return outputs_of("PerformanceAnomalyNode", std::move(settings));
}

// Despite its key, this list holds an entry for each point read, flagged or not; `is_anomaly`
// tells them apart. The reference points into `out`, which must outlive it.
const core::Array& anomalies(const ValueMap& out) { return out.find("anomalies")->as_array(); }

std::vector<bool> anomaly_flags(const ValueMap& out) {
  std::vector<bool> result;
  for (const Value& p : anomalies(out)) result.push_back(p.as_object().find("is_anomaly")->as_bool());
  return result;
}

std::vector<double> anomaly_scores(const ValueMap& out) {
  std::vector<double> result;
  for (const Value& p : anomalies(out)) result.push_back(p.as_object().find("score")->as_float());
  return result;
}

std::vector<std::int64_t> anomaly_timestamps(const ValueMap& out) {
  std::vector<std::int64_t> result;
  for (const Value& p : anomalies(out)) result.push_back(p.as_object().find("timestamp")->as_integer());
  return result;
}

TEST(PerformanceAnomaly, ReadsPointsWithTheirTimestampOrTheirPosition) {
  // Installed before the run, so that the warning about skipped elements is caught.
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  const ValueMap out =
      detect_anomalies(list({object({{"value", Value(1)}, {"timestamp", Value(1000)}}),
                             object({{"timestamp", Value(1001)}}),  // no value: no point
                             Value(7),                              // not an object: no point
                             object({{"value", Value(2.5)}}), object({{"value", Value(3)}, {"timestamp", Value(5.0)}}),
                             object({{"value", Value("4")}, {"timestamp", Value(9)}})}));
  // A point without an integer timestamp takes its index in the list as given, not its rank among
  // the kept points. The fourth element gets 3 although it is only the second point, and the fifth
  // gets 4 because 5.0 is a float.
  EXPECT_EQ(anomaly_timestamps(out), (std::vector<std::int64_t>{1000, 3, 4}));
  ASSERT_EQ(anomalies(out).size(), 3u);
  // The Integer 1 comes back as a float.
  EXPECT_EQ(anomalies(out)[0].as_object().find("value")->as_float(), 1.0);
  EXPECT_EQ(testing::keys_of(anomalies(out)[0].as_object()),
            (std::vector<std::string>{"is_anomaly", "score", "timestamp", "value"}));
  // The elements that gave no point are reported, a number written as text among them.
  const auto events = capture->events_for("verided_nodes::monitoring");
  // Removed before the ASSERT on the number of events, which may leave the test early.
  capture->uninstall();
  // Three skipped elements, at indices 1, 2 and 5, make one event: it carries their count and the
  // first index.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("node"), "PerformanceAnomalyNode");
  EXPECT_EQ(*events[0].field("input"), "metrics_history");
  EXPECT_EQ(*events[0].field("count"), "3");
  EXPECT_EQ(*events[0].field("first"), "1");
  EXPECT_EQ(*events[0].field("reason"), "no number `value`");
}

TEST(PerformanceAnomaly, AnEmptySeriesGivesZeroFiguresUnderEveryDetector) {
  for (const char* method : {"zscore", "iqr", "moving_average"}) {
    // The second list is not empty but yields no point: a bare number and a text value are both
    // skipped. The figures must then be 0, where a plain mean over no points would be 0 / 0, a
    // NaN.
    for (Value history : {list({}), list({Value(1), object({{"value", Value("x")}})})}) {
      const ValueMap out = detect_anomalies(std::move(history), {{"detection_method", Value(method)}});
      EXPECT_TRUE(anomalies(out).empty()) << method;
      EXPECT_EQ(float_at(out, "baseline_mean"), 0.0) << method;
      EXPECT_EQ(float_at(out, "baseline_stddev"), 0.0) << method;
      EXPECT_EQ(int_at(out, "anomaly_count"), 0) << method;
    }
  }
}

TEST(PerformanceAnomaly, DetectorsFlagByTheirOwnTest) {
  struct Case {
    const char* what;
    std::vector<double> values;
    ValueMap settings;
    std::vector<bool> flagged;
  };
  // For {1, 1, 1, 1, 100} the last z-score is exactly 2, so the default sensitivity leaves it
  // alone and 1.9 flags it; the ones score 0.5 and stay below even 1. With iqr and a sensitivity
  // of 0 the fences are the quartiles themselves, 2 and 4 for {1, 2, 3, 4}: 1 lies outside, while
  // 4 sits on the fence and passes. For {5, 5, 5, 5, 6} both quartiles are 5, so 6 is outside.
  const Case cases[] = {
      {"z-score of a flat series is zero", {10, 10, 10}, {}, {false, false, false}},
      {"z-score exactly at the sensitivity is not flagged", {1, 1, 1, 1, 100}, {}, {false, false, false, false, false}},
      {"z-score above a lower sensitivity",
       {1, 1, 1, 1, 100},
       {{"sensitivity", Value(1.9)}},
       {false, false, false, false, true}},
      {"an Integer sensitivity is a number",
       {1, 1, 1, 1, 100},
       {{"sensitivity", Value(1)}},
       {false, false, false, false, true}},
      {"a capitalised method is that method",
       {1, 2, 3, 4},
       {{"detection_method", Value("IQR")}, {"sensitivity", Value(0.0)}},
       {true, false, false, false}},
      {"iqr fences without interpolation",
       {1, 2, 3, 4},
       {{"detection_method", Value("iqr")}, {"sensitivity", Value(0.0)}},
       {true, false, false, false}},
      {"iqr of zero flags every other value",
       {5, 5, 5, 5, 6},
       {{"detection_method", Value("iqr")}},
       {false, false, false, false, true}},
      {"moving average flags a jump over a flat window",
       {10, 10, 10, 10, 50},
       {{"detection_method", Value("moving_average")}, {"window_size", Value(3)}},
       {false, false, false, false, true}},
      {"moving average never flags the first two points",
       {0, 1000, 0, 0},
       {{"detection_method", Value("moving_average")}},
       {false, false, false, false}},
      {"moving average with an empty window",
       {1, 50, -20, 8},
       {{"detection_method", Value("moving_average")}, {"window_size", Value(0)}},
       {false, false, false, false}},
      {"a spelling of moving_average",
       {10, 10, 10, 10, 50},
       {{"detection_method", Value("Moving Average")}, {"window_size", Value(3)}},
       {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    const ValueMap out = detect_anomalies(metric_series(c.values), c.settings);
    EXPECT_EQ(anomaly_flags(out), c.flagged) << c.what;
    // Derived from the expected flags, so the reported count must agree with the flags point by
    // point.
    std::int64_t count = 0;
    for (bool f : c.flagged) count += f ? 1 : 0;
    EXPECT_EQ(int_at(out, "anomaly_count"), count) << c.what;
  }
  // A window or a method of another kind is refused, not read as the default.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "PerformanceAnomalyNode", {{"metrics_history", metric_series({10, 12, 50})},
                                           {"detection_method", Value("moving_average")}, {"window_size", Value(1.0)}})),
            "invalid input 'window_size': expected a non-negative integer, got a float (value not shown)");
  // A negative window, read as unsigned, would span the whole past: refused.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "PerformanceAnomalyNode", {{"metrics_history", metric_series({10, 12, 50})},
                                           {"detection_method", Value("moving_average")}, {"window_size", Value(-1)}})),
            "invalid input 'window_size': expected a non-negative integer, got -1");
  // A method nobody listed is refused, not run as the z-score.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "PerformanceAnomalyNode", {{"metrics_history", metric_series({10, 12, 50})}, {"detection_method", Value("mad")}})),
            "invalid input 'detection_method': expected one of \"zscore\", \"iqr\", \"moving_average\", got \"mad\"");
  // A number written as text is refused here, whereas a point whose value is text is merely
  // skipped.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "PerformanceAnomalyNode", {{"metrics_history", metric_series({10, 12, 50})}, {"sensitivity", Value("2")}})),
            "invalid input 'sensitivity': expected a finite number of at least 0, got a string (value not shown)");
}

TEST(PerformanceAnomaly, ScoresAndBaselineFollowTheDetector) {
  const ValueMap z = detect_anomalies(metric_series({1, 1, 1, 1, 100}), {{"metric_name", Value("cpu")}});
  // The mean is 104 / 5 = 20.8, with the outlier itself included in the baseline.
  EXPECT_NEAR(float_at(z, "baseline_mean"), 20.8, 1e-12);
  // Squared deviations are four of 19.8² and one of 79.2², 7840.8 in all. Dividing by 5 gives
  // 1568.16, whose root is 39.6; dividing by 4, as for a sample, would give about 44.3.
  EXPECT_NEAR(float_at(z, "baseline_stddev"), 39.6, 1e-12);
  // (100 - 20.8) / 39.6 = 2.
  EXPECT_DOUBLE_EQ(anomaly_scores(z).back(), 2.0);
  EXPECT_EQ(z, detect_anomalies(metric_series({1, 1, 1, 1, 100})));  // the metric name changes nothing

  // The input is out of order on purpose: quartiles need sorted values, but the scores must come
  // back in the order the points were given.
  const ValueMap iqr = detect_anomalies(metric_series({4, 1, 3, 2}), {{"detection_method", Value("iqr")}});
  // Quartiles 2 and 4: scores |v - 3| / 2.
  EXPECT_EQ(anomaly_scores(iqr), (std::vector<double>{0.5, 1.0, 0.0, 0.5}));
  // The plain mean, 10 / 4, not the midpoint 3 that the scores are measured from.
  EXPECT_DOUBLE_EQ(float_at(iqr, "baseline_mean"), 2.5);

  // Window of 0: each later point is its own mean, so its score is 0.
  const ValueMap empty_window = detect_anomalies(
      metric_series({1, 50, -20}), {{"detection_method", Value("moving_average")}, {"window_size", Value(0)}});
  EXPECT_EQ(anomaly_scores(empty_window)[1], 0.0);
  EXPECT_EQ(anomaly_scores(empty_window)[2], 0.0);

  // Moving-average scores are already divided by the sensitivity: window {2, 4} has mean 3
  // and deviation 1, so the point 6 scores 3 / (1 × 2).
  const ValueMap moving = detect_anomalies(metric_series({2, 4, 6}), {{"detection_method", Value("moving_average")}});
  EXPECT_DOUBLE_EQ(anomaly_scores(moving)[2], 1.5);
  // The first two points are left unflagged. The third lies 3 from its window's mean, beyond the
  // allowed 1 × 2.
  EXPECT_EQ(anomaly_flags(moving), (std::vector<bool>{false, false, true}));
}

// NaN is the risky input for a detector that sorts: with a plain less-than it breaks the ordering
// `std::sort` requires, which is undefined behaviour. NaN also makes ordinary comparisons false,
// so a NaN point fails a test of the form score > limit.
TEST(PerformanceAnomaly, NaNValuesNeitherCrashNorFlag) {
  for (const char* method : {"zscore", "iqr", "moving_average"}) {
    const ValueMap out =
        detect_anomalies(metric_series({1, kNaN, 3, kNaN, 2, 100}), {{"detection_method", Value(method)}});
    // A NaN is still a number in kind, so it makes a point, unlike a missing or text value.
    EXPECT_EQ(anomalies(out).size(), 6u) << method;
    // One NaN is enough to turn the whole sum, and so the mean, into NaN.
    EXPECT_TRUE(std::isnan(float_at(out, "baseline_mean"))) << method;
    EXPECT_FALSE(anomaly_flags(out)[1]) << method;
  }
  // NaN sorts last, so the upper quartile of {NaN, 1, 2, 3} is NaN: the fences are NaN and
  // nothing is flagged.
  const ValueMap iqr = detect_anomalies(metric_series({kNaN, 3, 1, 2}), {{"detection_method", Value("iqr")}});
  EXPECT_EQ(int_at(iqr, "anomaly_count"), 0);
  // The scores must be real zeros: a NaN score would fail this comparison, as NaN does not equal
  // even itself.
  EXPECT_EQ(anomaly_scores(iqr), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST(PerformanceAnomaly, AMissingHistoryIsAMissingInputAndOneOfAnotherKindIsRefused) {
  expect_list_refusals("PerformanceAnomalyNode", "metrics_history");
  // A usable series under another key, `metrics`, must not be taken for the missing history.
  expect_list_refusals("PerformanceAnomalyNode", "metrics_history", {{"metrics", metric_series({1})}});
}

}  // namespace
}  // namespace verided::nodes::monitoring
