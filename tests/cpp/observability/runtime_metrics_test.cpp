/*
 * Checks the Prometheus text of the per-runtime counters and the number formatting beneath it.
 * Most tests fill a plain RuntimeCounts and render it, so exact values can be set without
 * recording events. One renders a fresh RuntimeMetrics to cover the all-zero case. Durations are
 * held in microseconds and printed as seconds, which ties the counter tests to the float cases at
 * the end.
 */
#include "observability/runtime_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "observability/prometheus_text.hpp"

namespace obs = verided::observability;

namespace {

// Appends the parts from left to right, so the output order is the argument order. Each part must
// be something a std::string can append, such as a literal or a string_view; numbers have to be
// turned into text first.
template <class... Parts>
std::string fmt_text(const Parts&... parts) {
  std::string out;
  ((out += parts), ...);
  return out;
}

// One family is exactly three lines: HELP, TYPE and a sample without labels. Nine of them give the
// 27 lines counted in the next test.
std::string family(std::string_view name, std::string_view help, std::string_view value) {
  return fmt_text("# HELP ", name, " ", help, "\n# TYPE ", name, " counter\n", name, " ", value,
                  "\n");
}

}  // namespace

TEST(RuntimeMetrics, RendersNineCounterFamiliesInOrder) {
  obs::RuntimeCounts m;
  m.workflows_started = 11;
  m.workflows_completed = 7;
  m.workflows_failed = 3;
  m.workflows_abandoned = 1;
  m.checkpoint_purge_failed = 2;
  m.dlq_push_failed = 4;
  // Larger than 32 bits can hold, so a narrowed counter would show up here.
  m.nodes_executed = 1234567890123;
  m.nodes_failed = 5;
  m.total_execution_time_us = 1'500'000;

  // The order is fixed and neither alphabetical nor that of the assignments above: the duration
  // total stands between the node counters and the abandoned runs.
  std::string expected =
      family("verided_workflow_started_total", "Total number of workflow executions started.",
             "11") +
      family("verided_workflow_completed_total",
             "Total number of workflow executions completed successfully.", "7") +
      family("verided_workflow_failed_total", "Total number of workflow executions that failed.",
             "3") +
      family("verided_nodes_executed_total",
             "Total number of individual node executions that succeeded.", "1234567890123") +
      family("verided_nodes_failed_total",
             "Total number of individual node executions that failed.", "5") +
      family("verided_workflow_execution_duration_seconds_total",
             "Cumulative workflow execution time in seconds.", "1.5") +
      family("verided_workflow_abandoned_total",
             "Workflow runs that ended without a terminal record \xE2\x80\x94 a dropped run "
             "future or a node panic. Each one is a durable row stuck at Running.",
             "1") +
      family("verided_checkpoint_purge_failed_total",
             "Cancelled runs whose checkpoint payload could NOT be purged. Non-zero means a "
             "killed run's raw inputs and node outputs are still on disk, and resumable.",
             "2") +
      family("verided_dlq_push_failed_total",
             "Dead-letter pushes that failed. Each one is an unrecoverable run that never "
             "reached the retry surface.",
             "4");
  EXPECT_EQ(obs::to_prometheus(m), expected);
}

TEST(RuntimeMetrics, FreshCountersGiveTwentySevenZeroLines) {
  obs::RuntimeMetrics m;
  std::string text = m.to_prometheus();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("verided_dlq_push_failed_total 0\n"));
  int lines = 0, zero_values = 0;
  size_t start = 0;
  // Counts newline-terminated lines only. Text after the last newline would be missed, which the
  // earlier check on the final character rules out.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(text.data() + start, nl - start);
    ++lines;
    // Skips HELP and TYPE lines, so only samples with the value 0 are counted, one per family.
    if (!line.starts_with("#") && line.ends_with(" 0")) ++zero_values;
  }
  EXPECT_EQ(lines, 27);
  EXPECT_EQ(zero_values, 9);
}

// The largest count is 18446744073709.551615 seconds, more digits than a double can hold at that
// size. The shortest text that still identifies the double is 18446744073709.55, so the last
// digits are lost by design of the format.
TEST(RuntimeMetrics, DurationIsPlainDecimalSeconds) {
  struct Case {
    uint64_t us;
    const char* text;
  } cases[] = {{1234, "0.001234"},        {1, "0.000001"},   {3'000'000, "3"},
               {1'500'000, "1.5"},        {100'000, "0.1"},  {123'456'789, "123.456789"},
               {std::numeric_limits<uint64_t>::max(), "18446744073709.55"}};
  for (const auto& c : cases) {
    obs::RuntimeCounts m;
    m.total_execution_time_us = c.us;
    // The trailing newline makes the match cover the whole number, so 3 would not be satisfied by
    // 3.5 or 3.0.
    std::string want =
        std::string("verided_workflow_execution_duration_seconds_total ") + c.text + "\n";
    EXPECT_NE(obs::to_prometheus(m).find(want), std::string::npos) << c.us;
  }
}

// Exponents must not appear even for very large or small values, so 1e21 is written out in full.
TEST(PrometheusText, FloatFormIsShortestPlainDecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.0, "0"},
               {3.0, "3"},
               {-2.5, "-2.5"},
               {0.1, "0.1"},
               {1e21, "1000000000000000000000"},
               {1e-7, "0.0000001"},
               {123456789.125, "123456789.125"},
               {std::nan(""), "NaN"},
               {std::numeric_limits<double>::infinity(), "+Inf"},
               {-std::numeric_limits<double>::infinity(), "-Inf"}};
  for (const auto& c : cases) EXPECT_EQ(obs::prom::float_text(c.value), c.text) << c.text;

  std::string tiny = obs::prom::float_text(std::numeric_limits<double>::denorm_min());
  // The smallest double shortens to 5e-324: "0." followed by 323 zeros and a 5, hence 2 + 324
  // characters.
  EXPECT_EQ(tiny.size(), 2 + 324u);
  EXPECT_TRUE(tiny.starts_with("0.000") && tiny.ends_with("5"));
  // The largest double has 309 digits before the point, plus the minus sign.
  EXPECT_EQ(obs::prom::float_text(-std::numeric_limits<double>::max()).size(), 310u);
}
