// The Python classes of dereliction detection: `OrchDerelictionConfig`,
// `OrchDerelictionDetector`, `OrchDerelictionWarning` and `OrchDerelictionSeverity`. The
// detector holds a shared handle to its engine component (shared with governance hooks); the
// others are values.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// detector locks on its own.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/governance/dereliction.hpp"

namespace verided::py::orchestration {

struct PyOrchDerelictionConfig {
  ::verided::pellix::agents::governance::DerelictionConfig config;
};

struct PyOrchDerelictionDetector {
  std::shared_ptr<::verided::pellix::agents::governance::DerelictionDetector> detector;
};

struct PyOrchDerelictionWarning {
  ::verided::pellix::agents::governance::DerelictionWarning warning;
};

struct PyOrchDerelictionSeverity {
  ::verided::pellix::agents::governance::DerelictionSeverity severity;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDerelictionConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDerelictionDetector);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDerelictionWarning);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDerelictionSeverity);
