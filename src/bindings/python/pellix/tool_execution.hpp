// The values behind the Python classes `ToolExecutor`, `PathSandbox` and `ToolOutputConfig`.
// An executor holds its own copy of a tool registry's table (the tools themselves shared),
// its own runtime and, when built with a governance pair, the interceptor every call is
// put to first. A sandbox and an output configuration are plain values. None of the three
// changes after construction, so every member borrows the object shared.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/pellix/tools.hpp"
#include "pellix/agent/path_sandbox.hpp"
#include "pellix/agent/tool_output.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::py::pellix {

// A `registry`/`tools` argument: a snapshot of the table a `ToolRegistry` object holds,
// taken under a shared borrow while the argument is loaded, so tools registered later
// on the Python object are not seen by what was built from it.
struct ToolRegistryArg {
  std::shared_ptr<const ::verided::pellix::agent::ToolRegistry> registry;
};

struct PyToolExecutor {
  std::shared_ptr<const ::verided::pellix::agent::ToolExecutor> executor;
  GuardedRuntime runtime;
  ::verided::pellix::executor::InterceptorHandle interceptor;
};

struct PyPathSandbox {
  ::verided::pellix::agent::PathSandbox sandbox;
};

struct PyToolOutputConfig {
  ::verided::pellix::agent::ToolOutputConfig config;
};

// A new registry holding every tool of `source` under its name; later registrations in
// `source` are not seen by the copy.
std::shared_ptr<const ::verided::pellix::agent::ToolRegistry> snapshot_registry(
    const ::verided::pellix::agent::ToolRegistry& source);

}  // namespace verided::py::pellix

namespace verided::py {

template <>
struct Loader<pellix::ToolRegistryArg> {
  bool load(PyObject* o) {
    SharedRefLoader<pellix::PyToolRegistry> handle;
    if (!handle.load(o)) return false;
    value.registry = pellix::snapshot_registry(handle.get().registry);
    return true;
  }
  pellix::ToolRegistryArg&& get() { return std::move(value); }
  pellix::ToolRegistryArg value;
};

}  // namespace verided::py

VERIDED_PY_CLASS(verided::py::pellix::PyToolExecutor);
VERIDED_PY_CLASS(verided::py::pellix::PyPathSandbox);
VERIDED_PY_CLASS(verided::py::pellix::PyToolOutputConfig);
