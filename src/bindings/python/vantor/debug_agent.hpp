// `DebugAgent`, which explains, dry-runs and diagnoses operations of one `Vantor` engine
// without running them and checks the engine's health, and `ErrorEnhancer`, which turns an
// error message into context and a suggested fix.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock;
// only `health_check` releases it, while the database is asked on the engine's runtime.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py::vantor {

// The engine object is kept alive by the agent; `runtime` is a share of its runtime.
struct PyDebugAgent {
  PyRef vantor;
  GuardedRuntime runtime;
};

// No instances: a namespace of one static method.
struct PyErrorEnhancer {};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyDebugAgent);
VERIDED_PY_CLASS(verided::py::vantor::PyErrorEnhancer);
