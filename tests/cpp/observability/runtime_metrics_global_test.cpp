// The per-runtime counters together with the process-global recorder. The recorder slot
// is process-wide and cannot be emptied, so the test without a recorder comes first.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "observability/metrics.hpp"
#include "observability/runtime_metrics.hpp"

namespace obs = verided::observability;

namespace {

// Matches a complete line, at the start of the text or after a newline. The closing newline
// matters: a plain search for a total of 3 would also accept 30.
bool has_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.starts_with(line + "\n");
}

}  // namespace

// Without a global recorder the counts must still be kept in the object itself. Each event is
// recorded a different or easily told number of times, and the snapshot is then compared field by
// field.
TEST(RuntimeMetricsCounting, CountersMoveWithoutARecorder) {
  // Skips instead of failing, because an installed recorder cannot be removed again and the
  // condition under test could no longer be set up.
  if (obs::global_recorder() != nullptr) GTEST_SKIP() << "a recorder is already installed";
  obs::RuntimeMetrics m;
  EXPECT_EQ(m.workflows_started(), 0u);
  m.record_workflow_start();
  m.record_workflow_start();
  m.record_workflow_complete(1'500'000);
  m.record_workflow_failed(250);
  for (int i = 0; i < 3; ++i) m.record_node_executed();
  m.record_node_failed();
  m.record_workflow_abandoned();
  m.record_checkpoint_purge_failed();
  m.record_dlq_push_failed();
  m.record_dlq_push_failed();
  obs::RuntimeCounts c = m.snapshot();
  EXPECT_EQ(c.workflows_started, 2u);
  EXPECT_EQ(c.workflows_completed, 1u);
  EXPECT_EQ(c.workflows_failed, 1u);
  EXPECT_EQ(c.nodes_executed, 3u);
  EXPECT_EQ(c.nodes_failed, 1u);
  EXPECT_EQ(c.workflows_abandoned, 1u);
  EXPECT_EQ(c.checkpoint_purge_failed, 1u);
  EXPECT_EQ(c.dlq_push_failed, 2u);
  // Completed and failed runs both add their duration: 1,500,000 + 250 microseconds. The rendered
  // form of that total is 1.50025 seconds.
  EXPECT_EQ(c.total_execution_time_us, 1'500'250u);
  EXPECT_EQ(obs::global_recorder(), nullptr);
  EXPECT_TRUE(has_line(m.to_prometheus(), "verided_workflow_execution_duration_seconds_total 1.50025"));
}

TEST(RuntimeMetricsCounting, GlobalRecorderSumsEveryRuntime) {
  // This takes effect only if the slot is still empty, so the exact totals below rely on no
  // earlier recorder having collected counts.
  obs::install_global(obs::MetricsRecorder::create({}));
  obs::MetricsRecorder& global = *obs::global_recorder();

  obs::RuntimeMetrics a;  // announces the eight counters at 0
  std::string fresh = global.render();
  for (const char* name :
       {"verided_workflow_started_total", "verided_workflow_completed_total",
        "verided_workflow_failed_total", "verided_nodes_executed_total",
        "verided_nodes_failed_total", "verided_workflow_abandoned_total",
        "verided_checkpoint_purge_failed_total", "verided_dlq_push_failed_total"})
    EXPECT_TRUE(has_line(fresh, std::string(name) + " 0")) << name << "\n" << fresh;
  // Only the counters are announced. The duration family appears once a run has finished, so a
  // fresh recorder shows no empty histogram.
  EXPECT_EQ(fresh.find("duration_seconds"), std::string::npos);

  obs::RuntimeMetrics b;
  a.record_workflow_start();
  a.record_workflow_complete(1'500'000);
  for (int i = 0; i < 3; ++i) a.record_node_executed();
  b.record_workflow_start();
  b.record_workflow_failed(500'000);
  b.record_node_failed();
  b.record_dlq_push_failed();
  obs::RuntimeMetrics::register_counters();  // zero increments change nothing

  // Each object keeps its own counts although both feed the same recorder, so a failure in one
  // must not show in the other.
  EXPECT_EQ(a.workflows_completed(), 1u);
  EXPECT_EQ(a.workflows_failed(), 0u);
  EXPECT_EQ(b.workflows_failed(), 1u);
  EXPECT_EQ(b.nodes_executed(), 0u);
  std::string text = global.render();
  // One start from each object gives 2, while the lines below it with a count of 1 or 3 come from
  // a single object.
  EXPECT_TRUE(has_line(text, "verided_workflow_started_total 2")) << text;
  EXPECT_TRUE(has_line(text, "verided_workflow_completed_total 1"));
  EXPECT_TRUE(has_line(text, "verided_workflow_failed_total 1"));
  EXPECT_TRUE(has_line(text, "verided_nodes_executed_total 3"));
  EXPECT_TRUE(has_line(text, "verided_nodes_failed_total 1"));
  EXPECT_TRUE(has_line(text, "verided_dlq_push_failed_total 1"));
  // Nobody recorded an abandoned run. The line is there because the counter was announced at 0.
  EXPECT_TRUE(has_line(text, "verided_workflow_abandoned_total 0"));
  // 1.5 s from the completed run and 0.5 s from the failed one. Globally the duration is a
  // histogram with a sum and a count, whereas the object's own text has one running total.
  EXPECT_TRUE(has_line(text, "verided_workflow_execution_duration_seconds_sum 2"));
  EXPECT_TRUE(has_line(text, "verided_workflow_execution_duration_seconds_count 2"));
}

TEST(RuntimeMetricsCounting, ConcurrentIncrementsLoseNothing) {
  obs::RuntimeMetrics m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20'000; ++i) {
        m.record_node_executed();
        // True for 20 of the 20,000 rounds, so 8 threads complete 160 runs. At 7 microseconds each
        // that makes 1120, while node executions reach 160,000.
        if (i % 1000 == 0) m.record_workflow_complete(7);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.nodes_executed(), 160'000u);
  EXPECT_EQ(m.workflows_completed(), 160u);
  EXPECT_EQ(m.total_execution_time_us(), 1120u);
}
