// AlertConfig (eight alert thresholds, fixed at construction) and DataExplorer (a stateless
// profiler holding its own copy of them), in front of the explorer engine.
#pragma once

#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"
#include "ml/explorer/profile.hpp"

namespace verided::py::ml {

struct PyAlertConfig {
  ::verided::ml::explorer::AlertConfig config;
  std::uint64_t constant_threshold = 1;  // carried for callers; no alert rule reads it
};

struct PyDataExplorer {
  PyAlertConfig settings;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyAlertConfig);
VERIDED_PY_CLASS(verided::py::ml::PyDataExplorer);
