// DriftMonitor: the engine's drift monitor, held directly and guarded by the object's borrow
// counter alone (checks and reference changes borrow exclusively, reads shared).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/drift.hpp"

namespace verided::py::ml {

struct PyDriftMonitor {
  ::verided::ml::engine::DriftMonitor monitor;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyDriftMonitor);
