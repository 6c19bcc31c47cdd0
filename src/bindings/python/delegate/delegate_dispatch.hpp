// Once-only dispatch from Python: `DelegateDispatchEngine.dispatch(key, action)` runs the
// zero-argument `action` the first time `key` succeeds and replays the kept JSON value on
// every later dispatch (`DelegateDispatchOutcome`). A dispatch of a key whose action is
// running on another thread waits, with the interpreter lock released, for that run to end.
// The cache only grows.
//
// Requires the interpreter lock; the engine's own cache lock is never held while Python runs.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "core/json/json.hpp"
#include "delegate/runtime/dispatch.hpp"

namespace verided::py::delegate {

struct PyDelegateDispatchEngine {
  std::shared_ptr<::verided::delegate::runtime::DispatchEngine> engine;
};

struct PyDelegateDispatchOutcome {
  core::json::Json value;
  bool executed = false;
};

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateDispatchEngine);
VERIDED_PY_CLASS(verided::py::delegate::PyDelegateDispatchOutcome);
