// The values behind the Python classes `SpanContext`, `TracingManager`, `LogAggregator`,
// `MetricsCollector` and `ObservabilityManager`: a span identity held whole, and shared
// handles to the agent core's in-memory span, log and metric collectors. Wrappers that hold
// the same core see the same state.
//
// Thread safety: the PyClass definitions require the interpreter lock; the cores are safe
// to share between threads.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/observability/diagnostics.hpp"
#include "pellix/observability/facade.hpp"
#include "pellix/observability/metrics_collector.hpp"
#include "pellix/observability/tracing.hpp"

namespace verided::py::pellix {

struct PySpanContext {
  ::verided::pellix::observability::facade::SpanContext context;
};
struct PyTracingManager {
  std::shared_ptr<::verided::pellix::observability::TracingManager> core;
};
struct PyLogAggregator {
  std::shared_ptr<::verided::pellix::observability::LogAggregator> core;
};
struct PyMetricsCollector {
  std::shared_ptr<::verided::pellix::observability::MetricsCollector> core;
};
struct PyObservabilityManager {
  std::shared_ptr<::verided::pellix::observability::MetricsCollector> metrics;
  std::shared_ptr<::verided::pellix::observability::TracingManager> tracing;
  std::shared_ptr<::verided::pellix::observability::LogAggregator> logging;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PySpanContext);
VERIDED_PY_CLASS(verided::py::pellix::PyTracingManager);
VERIDED_PY_CLASS(verided::py::pellix::PyLogAggregator);
VERIDED_PY_CLASS(verided::py::pellix::PyMetricsCollector);
VERIDED_PY_CLASS(verided::py::pellix::PyObservabilityManager);
