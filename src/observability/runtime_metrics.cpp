#include "observability/runtime_metrics.hpp"

#include <fmt/format.h>

#include "observability/prometheus_text.hpp"

namespace verided::observability {

namespace {

void append_family(std::string& out, std::string_view name, std::string_view help,
                   std::string_view value) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} counter\n{} {}\n", name,
                 help, name, name, value);
}

void append_family(std::string& out, std::string_view name, std::string_view help,
                   const std::atomic<uint64_t>& counter) {
  fmt::format_int text(counter.load(std::memory_order_relaxed));
  append_family(out, name, help, std::string_view(text.data(), text.size()));
}

}  // namespace

std::string RuntimeMetrics::to_prometheus() const {
  std::string out;
  out.reserve(1024);
  append_family(out, "verided_workflow_started_total",
                "Total number of workflow executions started.", workflows_started);
  append_family(out, "verided_workflow_completed_total",
                "Total number of workflow executions completed successfully.",
                workflows_completed);
  append_family(out, "verided_workflow_failed_total",
                "Total number of workflow executions that failed.", workflows_failed);
  append_family(out, "verided_nodes_executed_total",
                "Total number of individual node executions that succeeded.", nodes_executed);
  append_family(out, "verided_nodes_failed_total",
                "Total number of individual node executions that failed.", nodes_failed);
  double seconds =
      static_cast<double>(total_execution_us.load(std::memory_order_relaxed)) / 1'000'000.0;
  append_family(out, "verided_workflow_execution_duration_seconds_total",
                "Cumulative workflow execution time in seconds.", prom::float_text(seconds));
  append_family(out, "verided_workflow_abandoned_total",
                "Workflow runs that ended without a terminal record \u2014 a dropped run future "
                "or a node panic. Each one is a durable row stuck at Running.",
                workflows_abandoned);
  append_family(out, "verided_checkpoint_purge_failed_total",
                "Cancelled runs whose checkpoint payload could NOT be purged. Non-zero means a "
                "killed run's raw inputs and node outputs are still on disk, and resumable.",
                checkpoint_purge_failures);
  append_family(out, "verided_dlq_push_failed_total",
                "Dead-letter pushes that failed. Each one is an unrecoverable run that never "
                "reached the retry surface.",
                dlq_push_failures);
  return out;
}

}  // namespace verided::observability
