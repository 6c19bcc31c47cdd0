// The value behind the Python class `MetricsConfig`: whether the server serves its metrics
// endpoint, at which path, and whether outside the authentication stack. Immutable after
// construction; the enterprise middleware block keeps its own copy.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "velder/middleware/middleware_config.hpp"

namespace verided::py::velder {

struct PyMetricsConfig {
  verided::velder::MetricsConfig config;
};

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyMetricsConfig);
