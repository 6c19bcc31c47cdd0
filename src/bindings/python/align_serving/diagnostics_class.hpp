// AlignmentDiagnostics (module path verided.align_serving): a trainer's handle on one
// alignment run's diagnostics, and the two functions that give the canonical event payloads
// on their own. The core locks its own state, so the object only borrows it shared.
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>

#include "align_serving/alignment_diagnostics.hpp"
#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::align_serving {

struct PyAlignmentDiagnostics {
  std::shared_ptr<::verided::align_serving::AlignmentDiagnostics> core;
};

// The persistent method records of the module-level payload functions, built on first use,
// or null with an error pending.
PyMethodDef* canonical_run_start_payload();
PyMethodDef* canonical_training_step_payload();

}  // namespace verided::py::align_serving

VERIDED_PY_CLASS(verided::py::align_serving::PyAlignmentDiagnostics);
