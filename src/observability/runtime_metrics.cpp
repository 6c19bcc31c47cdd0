/*
 * Counts workflow and node events in two places at once, the atomics of one RuntimeMetrics and the
 * process-wide recorder, and renders the atomics as Prometheus text. The record methods go through
 * two helpers: bump for plain events, and end_run for finished runs, which also carry a duration.
 * Rendering never reads the global recorder: snapshot copies the atomics into a RuntimeCounts, and
 * the free to_prometheus formats that copy. The name constants are shared by both paths, so a
 * counter has the same name in the global registry and in the text.
 */
#include "observability/runtime_metrics.hpp"

#include <fmt/format.h>

#include "observability/metrics.hpp"
#include "observability/prometheus_text.hpp"

namespace verided::observability {

namespace {

constexpr std::string_view kStarted = "verided_workflow_started_total";
constexpr std::string_view kCompleted = "verided_workflow_completed_total";
constexpr std::string_view kFailed = "verided_workflow_failed_total";
constexpr std::string_view kNodesExecuted = "verided_nodes_executed_total";
constexpr std::string_view kNodesFailed = "verided_nodes_failed_total";
constexpr std::string_view kAbandoned = "verided_workflow_abandoned_total";
constexpr std::string_view kPurgeFailed = "verided_checkpoint_purge_failed_total";
constexpr std::string_view kDlqPushFailed = "verided_dlq_push_failed_total";
// A histogram on the global recorder only. The text rendered here reports the summed time under a
// separate name ending in "_total".
constexpr std::string_view kDuration = "verided_workflow_execution_duration_seconds";

// The caller must pair the atomic with its own metric name; nothing here checks that the two
// belong together.
void bump(std::atomic<uint64_t>& counter, std::string_view metric) {
  counter.fetch_add(1, std::memory_order_relaxed);
  increment_counter_global(metric, {}, 1);
}

// Completed and failed runs add to the same total and the same histogram, so the duration figures
// cover both outcomes. The slot is read once, so the counter and the histogram sample go to the
// same recorder. A run of 1,500,000 us adds 1500000 to the total and observes 1.5 seconds.
void end_run(std::atomic<uint64_t>& outcome, std::atomic<uint64_t>& total, std::string_view metric,
             uint64_t duration_us) {
  outcome.fetch_add(1, std::memory_order_relaxed);
  total.fetch_add(duration_us, std::memory_order_relaxed);
  if (MetricsRecorder* recorder = global_recorder()) {
    recorder->increment_counter(metric, {}, 1);
    recorder->record_histogram(kDuration, {}, static_cast<double>(duration_us) / 1'000'000.0);
  }
}

// Help and value are written as given, without escaping, so a help text passed here must hold no
// backslash or line feed.
void append_family(std::string& out, std::string_view name, std::string_view help,
                   std::string_view value) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} counter\n{} {}\n", name,
                 help, name, name, value);
}

void append_family(std::string& out, std::string_view name, std::string_view help,
                   uint64_t value) {
  // The view points into this object's own buffer, so it must outlive the call below.
  fmt::format_int text(value);
  append_family(out, name, help, std::string_view(text.data(), text.size()));
}

}  // namespace

std::string to_prometheus(const RuntimeCounts& c) {
  std::string out;
  out.reserve(1024);
  append_family(out, kStarted, "Total number of workflow executions started.",
                c.workflows_started);
  append_family(out, kCompleted, "Total number of workflow executions completed successfully.",
                c.workflows_completed);
  append_family(out, kFailed, "Total number of workflow executions that failed.",
                c.workflows_failed);
  append_family(out, kNodesExecuted, "Total number of individual node executions that succeeded.",
                c.nodes_executed);
  append_family(out, kNodesFailed, "Total number of individual node executions that failed.",
                c.nodes_failed);
  // Divides as a double to keep the fraction: 2,500,000 us is written as 2.5, where integer
  // division would give 2.
  double seconds = static_cast<double>(c.total_execution_time_us) / 1'000'000.0;
  append_family(out, "verided_workflow_execution_duration_seconds_total",
                "Cumulative workflow execution time in seconds.", prom::float_text(seconds));
  append_family(out, kAbandoned,
                "Workflow runs that ended without a terminal record \u2014 a dropped run future "
                "or a node panic. Each one is a durable row stuck at Running.",
                c.workflows_abandoned);
  append_family(out, kPurgeFailed,
                "Cancelled runs whose checkpoint payload could NOT be purged. Non-zero means a "
                "killed run's raw inputs and node outputs are still on disk, and resumable.",
                c.checkpoint_purge_failed);
  append_family(out, kDlqPushFailed,
                "Dead-letter pushes that failed. Each one is an unrecoverable run that never "
                "reached the retry surface.",
                c.dlq_push_failed);
  return out;
}

RuntimeMetrics::RuntimeMetrics() { register_counters(); }

// Adding 0 creates a missing series and leaves an existing total unchanged, so each new runtime
// can repeat this. The duration histogram is left out because even a zero observation would count
// as a sample.
void RuntimeMetrics::register_counters() {
  MetricsRecorder* recorder = global_recorder();
  if (recorder == nullptr) return;
  for (std::string_view name : {kStarted, kCompleted, kFailed, kNodesExecuted, kNodesFailed,
                                kAbandoned, kPurgeFailed, kDlqPushFailed})
    recorder->increment_counter(name, {}, 0);
}

void RuntimeMetrics::record_workflow_start() { bump(workflows_started_, kStarted); }

void RuntimeMetrics::record_workflow_complete(uint64_t duration_us) {
  end_run(workflows_completed_, total_execution_time_us_, kCompleted, duration_us);
}

void RuntimeMetrics::record_workflow_failed(uint64_t duration_us) {
  end_run(workflows_failed_, total_execution_time_us_, kFailed, duration_us);
}

void RuntimeMetrics::record_node_executed() { bump(nodes_executed_, kNodesExecuted); }
void RuntimeMetrics::record_node_failed() { bump(nodes_failed_, kNodesFailed); }
void RuntimeMetrics::record_workflow_abandoned() { bump(workflows_abandoned_, kAbandoned); }
void RuntimeMetrics::record_checkpoint_purge_failed() {
  bump(checkpoint_purge_failed_, kPurgeFailed);
}
void RuntimeMetrics::record_dlq_push_failed() { bump(dlq_push_failed_, kDlqPushFailed); }

// The values are matched to the fields of RuntimeCounts by position. All have the same type, so a
// changed order on either side would still compile and report counts under the wrong names.
RuntimeCounts RuntimeMetrics::snapshot() const {
  return RuntimeCounts{workflows_started(),  workflows_completed(),     workflows_failed(),
                       workflows_abandoned(), checkpoint_purge_failed(), dlq_push_failed(),
                       nodes_executed(),      nodes_failed(),            total_execution_time_us()};
}

std::string RuntimeMetrics::to_prometheus() const {
  // The qualified name is needed because inside the class the member to_prometheus hides the free
  // function.
  return observability::to_prometheus(snapshot());
}

}  // namespace verided::observability
