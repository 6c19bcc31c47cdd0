/*
 * Counts workflow starts, completions, failures and executed nodes in atomics, and defines the
 * Python class that records, reads and resets them. One recording template and one reading
 * template serve the four counters, each chosen at compile time by a pointer to member. The
 * counters are independent: nothing checks that a completion had a start, and relaxed ordering
 * gives no order between them.
 */
#include <fmt/format.h>

#include "bindings/python/frame/counter_read.hpp"
#include "bindings/python/telemetry/telemetry_classes.hpp"

namespace verided::py::telemetry {

namespace {

using Counter = std::atomic<std::uint64_t> TelemetryMetrics::Counters::*;

// Each call allocates its own zeroed Counters block through the member initializer. A C++ copy of
// the result would share that block, since only the pointer is copied.
TelemetryMetrics make_telemetry_metrics() { return TelemetryMetrics{}; }

// `self` can be const because the constness does not reach through the shared pointer. The single
// fetch_add keeps concurrent calls from losing a count: two threads starting from 5 leave 7.
template <Counter C>
void record(const TelemetryMetrics& self) {
  ((*self.counters).*C).fetch_add(1, std::memory_order_relaxed);
}

// The getters hand this load to the frame's one counter read (`read_counter`).
template <Counter C>
std::uint64_t read(const TelemetryMetrics& self) {
  return ((*self.counters).*C).load(std::memory_order_relaxed);
}

using K = TelemetryMetrics::Counters;

// One store after another: an increment landing in between survives, as documented.
void reset(const TelemetryMetrics& self) {
  // A reader may see a half-done reset: with 3 started and 2 completed, it can get 0 started and
  // still 2 completed.
  self.counters->workflows_started.store(0, std::memory_order_relaxed);
  self.counters->workflows_completed.store(0, std::memory_order_relaxed);
  self.counters->workflows_failed.store(0, std::memory_order_relaxed);
  // A counter added to Counters needs its own store here, or it keeps its value across a reset.
  self.counters->nodes_executed.store(0, std::memory_order_relaxed);
}

std::string telemetry_metrics_repr(const TelemetryMetrics& self) {
  // These are four separate loads, not one snapshot, so the text may mix moments while other
  // threads record.
  return fmt::format("TelemetryMetrics(started={}, completed={}, failed={}, nodes={})",
                     read<&K::workflows_started>(self), read<&K::workflows_completed>(self),
                     read<&K::workflows_failed>(self), read<&K::nodes_executed>(self));
}

constexpr const char* kTelemetryMetricsDoc =
    "Atomic counters that bridge the runtime's events to metrics.\n\n"
    "All operations are lock-free and thread-safe.\n\n"
    "Example:\n"
    "    metrics = TelemetryMetrics()\n"
    "    metrics.record_workflow_started()\n"
    "    metrics.record_workflow_completed()\n"
    "    metrics.record_node_executed()\n"
    "    print(metrics.get_workflows_started())  # 1\n"
    "    print(metrics.get_nodes_executed())  # 1\n"
    "    metrics.reset()";

}  // namespace

}  // namespace verided::py::telemetry

namespace verided::py {

ClassDef<telemetry::TelemetryMetrics> PyClass<telemetry::TelemetryMetrics>::define() {
  using namespace telemetry;
  // Each Python name is paired with its counter by hand; a wrong pairing would still compile,
  // since the instantiations share one signature.
  return ClassDef<TelemetryMetrics>("TelemetryMetrics", kTelemetryMetricsDoc)
      .constructor<&make_telemetry_metrics>()
      .method<&record<&K::workflows_started>>("record_workflow_started",
                                              "Records that a workflow execution has started.")
      .method<&record<&K::workflows_completed>>("record_workflow_completed",
                                                "Records that a workflow execution completed successfully.")
      .method<&record<&K::workflows_failed>>("record_workflow_failed", "Records that a workflow execution failed.")
      .method<&record<&K::nodes_executed>>("record_node_executed", "Records that a single node was executed.")
      .method<&read_counter<TelemetryMetrics, &read<&K::workflows_started>>>("get_workflows_started", "Returns the current count of started workflows.")
      .method<&read_counter<TelemetryMetrics, &read<&K::workflows_completed>>>("get_workflows_completed",
                                              "Returns the current count of completed workflows.")
      .method<&read_counter<TelemetryMetrics, &read<&K::workflows_failed>>>("get_workflows_failed", "Returns the current count of failed workflows.")
      .method<&read_counter<TelemetryMetrics, &read<&K::nodes_executed>>>("get_nodes_executed", "Returns the current count of executed nodes.")
      .method<&reset>("reset", "Resets all counters to zero.")
      .repr<&telemetry_metrics_repr>();
}

}  // namespace verided::py
