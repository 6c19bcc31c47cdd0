// ExperimentTracker: a thin face over the engine's experiment tracker, in memory or over a
// directory. The engine's backends synchronise themselves, so the object takes only shared
// borrows and holds no lock of its own.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/tracker.hpp"

namespace verided::py::ml {

struct PyExperimentTracker {
  ::verided::ml::engine::ExperimentTracker tracker;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyExperimentTracker);
