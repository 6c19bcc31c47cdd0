// Query metrics on the process-wide recorder, the bounded model label, the per-query
// statistics with the slow-query warning, and the logging-configuration event.
#include <gtest/gtest.h>

#include "observability/metrics.hpp"
#include "support/event_capture.hpp"
#include "vantor/express/express_metrics.hpp"

namespace verided::vantor::express {
namespace {

namespace obs = observability;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Checks the metrics around fabric queries: record_fabric_query feeds a QueryTracker and emits
// slow-query diagnostics, while query_metrics::record_query writes series that are read back from
// the recorder's rendered text. The recorder slot and the set of model labels belong to the whole
// process, so the test without a recorder must come before the first use of recorder(), and the
// cap test leaves the label set full for whatever runs later. Events are collected by DiagCapture,
// and field_value gives "<absent>" for a name the event lacks, so a missing field shows up as a
// mismatch.
std::string field_value(const obs::Event& e, std::string_view name) {
  for (const auto& f : e.fields)
    if (f.name == name) return f.value;
  return "<absent>";
}

// Runs first: the recorder slot is empty until a test installs one.
TEST(QueryMetrics, WithoutRecorderStatisticsAndSlowLogStillWork) {
  // With shuffled tests a recorder may already be in place; the situation under test then no
  // longer exists, so the test skips instead of failing.
  if (obs::global_recorder() != nullptr) GTEST_SKIP() << "a recorder was installed earlier in this process";
  verided::testing::DiagCapture diag;
  QueryTracker tracker(milliseconds(5));
  // 6 ms is above the 5 ms threshold, so this one call must yield both a statistics entry and a
  // warning.
  record_fabric_query(tracker, "read", "NoRecorder", milliseconds(6), true);
  ASSERT_EQ(tracker.stats().size(), 1u);
  EXPECT_EQ(tracker.stats()[0].first, "read.NoRecorder");
  EXPECT_EQ(diag.with_message("vantor.slow_query").size(), 1u);
  // Recording must not install a recorder as a side effect.
  EXPECT_EQ(obs::global_recorder(), nullptr);
}

obs::MetricsRecorder& recorder() {
  // The initialiser of a function-local static runs once, so the first caller installs the
  // recorder and later callers share it, along with the counts it already holds.
  static bool installed = [] {
    obs::install_global(obs::MetricsRecorder::create({}));
    return true;
  }();
  (void)installed;
  return *obs::global_recorder();
}

bool has_line(const std::string& text, const std::string& line) {
  // The added newline ties the match to the end of a line: a line ending in "} 12" does not
  // satisfy a search for "} 1".
  return text.find(line + "\n") != std::string::npos;
}

// The counters are compared with exactly 1 on a shared recorder, so no other test in the process
// may record queries for MetricsOrder. A failed query counts in the total, the errors and the
// duration alike.
TEST(QueryMetrics, FailedCreateCountsAsInsertQueryAndError) {
  auto& r = recorder();
  query_metrics::record_query("create", "MetricsOrder", milliseconds(2), false);
  query_metrics::record_query("list", "MetricsOrder", milliseconds(1), true);
  const std::string text = r.render();
  EXPECT_TRUE(has_line(text, "verided_vantor_query_total{operation=\"insert\",model=\"MetricsOrder\"} 1")) << text;
  EXPECT_TRUE(has_line(text, "verided_vantor_query_errors_total{operation=\"insert\",model=\"MetricsOrder\"} 1"));
  EXPECT_TRUE(has_line(text, "verided_vantor_query_total{operation=\"select\",model=\"MetricsOrder\"} 1"));
  EXPECT_FALSE(has_line(text, "verided_vantor_query_errors_total{operation=\"select\",model=\"MetricsOrder\"} 1"));
  EXPECT_TRUE(has_line(text, "verided_vantor_query_duration_seconds_count{operation=\"insert\",model=\"MetricsOrder\"} 1"))
      << text;
  EXPECT_TRUE(has_line(text,
                       "# HELP verided_vantor_query_total Vantor fabric CRUD query count, by operation and model."));
}

TEST(QueryMetrics, OperationLabels) {
  struct Case {
    // The mapping goes by the fabric's own verbs. "insert" is a label and not one of them, so as
    // an operation it gets "select" like the reads.
    std::string_view op, label;
  } cases[] = {{"create", "insert"}, {"update", "update"}, {"delete", "delete"},
               {"read", "select"},   {"list", "select"},   {"count", "select"}, {"insert", "select"}};
  for (const auto& c : cases) EXPECT_EQ(query_metrics::operation_label(c.op), c.label) << c.op;
}

TEST(QueryMetrics, ModelLabelSetHoldsAtMost128Names) {
  // Other tests of this process may have taken some places already.
  std::vector<std::string> kept;
  std::size_t first_over = 0;
  // 200 candidates exceed the 128 places, so the overflow label must turn up before the loop runs
  // out; first_over stays 0 if it does not.
  for (std::size_t i = 0; i < 200 && first_over == 0; ++i) {
    const std::string name = "CapModel" + std::to_string(i);
    const std::string label = query_metrics::bounded_model_label(name);
    if (label == "__over_cardinality__")
      first_over = i + 1;
    else {
      EXPECT_EQ(label, name);
      kept.push_back(name);
    }
  }
  ASSERT_GT(first_over, 0u);
  EXPECT_LE(kept.size(), 128u);
  // The lower bound leaves room for eight labels taken by other tests of the process; tests that
  // use more model names would break it.
  EXPECT_GE(kept.size(), 120u);
  // The names already labelled keep their labels; new ones share the overflow label.
  for (const auto& name : kept) EXPECT_EQ(query_metrics::bounded_model_label(name), name);
  // A full set does not drop an old name to admit a new one.
  EXPECT_EQ(query_metrics::bounded_model_label("CapModelLate"), "__over_cardinality__");
}

TEST(FabricQuery, SlowOnlyStrictlyAboveTheThreshold) {
  verided::testing::DiagCapture diag;
  QueryTracker tracker(milliseconds(100));
  record_fabric_query(tracker, "read", "SlowModel", milliseconds(100), true);
  EXPECT_TRUE(diag.with_message("vantor.slow_query").empty());
  // One nanosecond over the threshold is enough, and a failed query warns like a successful one.
  record_fabric_query(tracker, "read", "SlowModel", milliseconds(100) + nanoseconds(1), false);
  auto slow = diag.with_message("vantor.slow_query");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].target, "verided_vantor::fabric");
  EXPECT_EQ(slow[0].level, obs::Level::Warn);
  EXPECT_EQ(field_value(slow[0], "op"), "read");
  // The warning carries the model name itself, whereas the statistics key below uses the bounded
  // label.
  EXPECT_EQ(field_value(slow[0], "model"), "SlowModel");
  // Whole milliseconds are reported: 100 ms plus 1 ns reads "100", the same as the threshold it
  // exceeded.
  EXPECT_EQ(field_value(slow[0], "elapsed_ms"), "100");
  EXPECT_EQ(field_value(slow[0], "threshold_ms"), "100");
  EXPECT_EQ(field_value(slow[0], "ok"), "false");
  auto stats = tracker.stats();
  ASSERT_EQ(stats.size(), 1u);
  // The statistics key carries the bounded label (the cap test may have filled the set).
  EXPECT_EQ(stats[0].first, "read." + query_metrics::bounded_model_label("SlowModel"));
  // Both calls fold into one entry, the failed one included.
  EXPECT_EQ(stats[0].second.execution_count, 2u);

  // A start in the future counts as no time at all.
  QueryTracker instant(milliseconds(0));
  // This call passes a start time instead of a duration. Without a floor at zero, a start one hour
  // ahead would give a negative elapsed time.
  record_fabric_query(instant, "list", "SlowModel", std::chrono::steady_clock::now() + std::chrono::hours(1), true);
  EXPECT_EQ(instant.stats()[0].second.total_duration, nanoseconds(0));
}

TEST(LoggingConfig, ApplyReportsTheConfiguration) {
  verided::testing::DiagCapture diag;
  // Only log_results is false, so mixing it up with either neighbouring flag would show in the
  // event's fields.
  LoggingConfig config{"development", LogLevel::Debug, true, false, true};
  config.apply();
  auto events = diag.with_message("Vantor logging configured");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "verided_vantor::logging");
  EXPECT_EQ(events[0].level, obs::Level::Info);
  EXPECT_EQ(field_value(events[0], "preset"), "development");
  EXPECT_EQ(field_value(events[0], "level"), "debug");
  EXPECT_EQ(field_value(events[0], "log_queries"), "true");
  EXPECT_EQ(field_value(events[0], "log_results"), "false");
  EXPECT_EQ(field_value(events[0], "log_timing"), "true");
  const LogLevel levels[] = {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace};
  const std::string_view texts[] = {"error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(log_level_text(levels[i]), texts[i]);
}

}  // namespace
}  // namespace verided::vantor::express
