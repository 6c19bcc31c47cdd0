// AlertConfig (eight alert thresholds, fixed at construction) and DataExplorer (a stateless
// profiler holding its own copy of them), in front of the explorer engine.
#pragma once

#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/explorer/profile.hpp"

namespace verided::py::ml {

struct PyAlertConfig {
  ::verided::ml::explorer::AlertConfig config;
  std::uint64_t constant_threshold = 1;  // carried for callers; no alert rule reads it
};

struct PyDataExplorer {
  PyAlertConfig settings;
};

namespace explorer_classes {
// A profile as the dict the explorer and the module's data_profile return; requires the
// interpreter lock.
PyResult<PyRef> profile_to_dict(::verided::ml::explorer::DataProfile profile);
}  // namespace explorer_classes

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyAlertConfig);
VERIDED_PY_CLASS(verided::py::ml::PyDataExplorer);
