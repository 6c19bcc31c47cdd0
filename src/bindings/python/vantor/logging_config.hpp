// `LoggingConfig`, the logging presets of the database framework, and `apply`, which
// reports the chosen configuration as one event. Immutable after creation.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/express/express_metrics.hpp"

namespace verided::py::vantor {

struct PyLoggingConfig {
  verided::vantor::express::LoggingConfig config;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyLoggingConfig);
