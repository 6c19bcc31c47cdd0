// The values behind the Python classes `PellixShadowEnforcer`, `PellixShadowRecord` and
// `PellixShadowReport`: a shared handle on the agent layer's shadow enforcer with the
// object's own runtime, and plain copies of one record and of one report.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/trust/shadow_enforcer.hpp"

namespace verided::py::pellix {

struct PyShadowEnforcer {
  std::shared_ptr<::verided::pellix::trust::ShadowEnforcer> enforcer;
  GuardedRuntime runtime;
};

struct PyShadowRecord {
  ::verided::pellix::trust::ShadowRecord record;
};

struct PyShadowReport {
  ::verided::pellix::trust::ShadowReport report;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyShadowEnforcer);
VERIDED_PY_CLASS(verided::py::pellix::PyShadowRecord);
VERIDED_PY_CLASS(verided::py::pellix::PyShadowReport);
