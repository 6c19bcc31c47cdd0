#include "bindings/python/stores/runtime_metrics_class.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bindings/python/frame/counter_read.hpp"

namespace verided::py::stores {

namespace {

using Metrics = RuntimeMetricsObject;

Metrics make_metrics() { return Metrics{std::make_shared<observability::RuntimeMetrics>()}; }

void record_workflow_start(const Metrics& m) { m.metrics->record_workflow_start(); }
void record_workflow_complete(const Metrics& m, std::uint64_t duration_us) {
  m.metrics->record_workflow_complete(duration_us);
}
void record_workflow_failed(const Metrics& m, std::uint64_t duration_us) {
  m.metrics->record_workflow_failed(duration_us);
}
void record_node_executed(const Metrics& m) { m.metrics->record_node_executed(); }
void record_node_failed(const Metrics& m) { m.metrics->record_node_failed(); }

// The counts are read through the frame's one counter read (`read_counter`).
std::uint64_t workflows_started(const Metrics& m) { return m.metrics->workflows_started(); }
std::uint64_t workflows_completed(const Metrics& m) { return m.metrics->workflows_completed(); }
std::uint64_t workflows_failed(const Metrics& m) { return m.metrics->workflows_failed(); }
std::uint64_t nodes_executed(const Metrics& m) { return m.metrics->nodes_executed(); }
std::uint64_t nodes_failed(const Metrics& m) { return m.metrics->nodes_failed(); }
std::uint64_t total_execution_us(const Metrics& m) { return m.metrics->total_execution_time_us(); }

constexpr const char* kDeprecation =
    "RuntimeMetrics.to_prometheus() is deprecated. Call observability_init_global() once at startup "
    "and read observability_render_prometheus() instead. Two differences to plan for: that surface is "
    "PROCESS-GLOBAL (it sums every runtime in the process, so a multi-runtime process reads the total rather than "
    "one runtime's share), and the cumulative counter verided_workflow_execution_duration_seconds_total arrives as "
    "the histogram's verided_workflow_execution_duration_seconds_sum, so dashboards keyed on the _total name need "
    "editing. This symbol will be removed in a later release.";

// The warning may be turned into an exception by the warning filters; it then propagates.
PyRef to_prometheus(const Metrics& m) {
  if (PyErr_WarnEx(PyExc_DeprecationWarning, kDeprecation, 1) < 0) return {};
  return PyRef::steal(ToPython<std::string>::convert(m.metrics->to_prometheus()));
}

std::string metrics_repr(const Metrics& m) {
  const std::uint64_t started = m.metrics->workflows_started();
  const std::uint64_t completed = m.metrics->workflows_completed();
  const std::uint64_t failed = m.metrics->workflows_failed();
  return fmt::format("RuntimeMetrics(started={}, completed={}, failed={})", started, completed, failed);
}

constexpr const char* kRuntimeMetricsDoc =
    "Process-level metrics for the Verided workflow runtime.\n"
    "\n"
    "Lock-free atomic counters with zero overhead on the hot path.\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    metrics = RuntimeMetrics()\n"
    "    metrics.record_workflow_start()\n"
    "    metrics.record_node_executed()\n"
    "    metrics.record_workflow_complete(1200)\n"
    "    assert metrics.workflows_started() == 1\n"
    "    text = metrics.to_prometheus()\n"
    "    ```";

constexpr const char* kPrometheusDoc =
    "Export metrics in Prometheus text format.\n"
    "\n"
    "Deprecated; to be removed in a later release. Use\n"
    "``observability_init_global()`` + ``observability_render_prometheus()``.";

}  // namespace

}  // namespace verided::py::stores

namespace verided::py {

ClassDef<stores::RuntimeMetricsObject> PyClass<stores::RuntimeMetricsObject>::define() {
  using namespace stores;
  ClassDef<Metrics> def("RuntimeMetrics", kRuntimeMetricsDoc);
  def.constructor<&make_metrics>()
      .method<&record_workflow_start>("record_workflow_start", "")
      .method<&record_workflow_complete>("record_workflow_complete", "", {"duration_us"})
      .method<&record_workflow_failed>("record_workflow_failed", "", {"duration_us"})
      .method<&record_node_executed>("record_node_executed", "")
      .method<&record_node_failed>("record_node_failed", "")
      .method<&read_counter<Metrics, &workflows_started>>("workflows_started", "")
      .method<&read_counter<Metrics, &workflows_completed>>("workflows_completed", "")
      .method<&read_counter<Metrics, &workflows_failed>>("workflows_failed", "")
      .method<&read_counter<Metrics, &nodes_executed>>("nodes_executed", "")
      .method<&read_counter<Metrics, &nodes_failed>>("nodes_failed", "")
      .method<&read_counter<Metrics, &total_execution_us>>("total_execution_us", "")
      .method<&to_prometheus>("to_prometheus", kPrometheusDoc)
      .repr<&metrics_repr>();
  return def;
}

}  // namespace verided::py
