// The value behind the Python class `GovernedDistiller`: the composed distillation engine,
// copies of its tenant and space, and the distiller's own runtime, on which every blocking
// method runs with the interpreter lock released. Nothing changes after construction but
// what the engine keeps (staged ingests, the ledger).
//
// Thread safety: the PyClass definition requires the interpreter lock; methods take a
// shared borrow and may overlap.
#pragma once

#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "distill/engine.hpp"

namespace verided::py::vantor {

struct PyGovernedDistiller {
  GuardedRuntime runtime;
  std::shared_ptr<verided::distill::GovernedDistiller> engine;
  std::string tenant;
  std::string space;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyGovernedDistiller);
