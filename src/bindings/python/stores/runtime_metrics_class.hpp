// The Python class RuntimeMetrics: a set of the workflow runtime's nine counters of its
// own, recorded and read from Python, rendered as Prometheus text by a deprecated method.
// No method releases the interpreter lock: each is one atomic update or read.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::py::stores {

struct RuntimeMetricsObject {
  std::shared_ptr<observability::RuntimeMetrics> metrics;
};

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::RuntimeMetricsObject);
