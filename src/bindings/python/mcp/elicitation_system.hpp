// The server side of MCP elicitation for Python: requests go out through a Python send
// callable, and the answer (given from inside that callable through `provide_input`, or a
// cancellation or rebinding) is checked against a small JSON Schema subset. The object owns
// a two-worker runtime and is bound to its creating thread, since the callable and the
// nested calls it makes run there.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/mcp/thread_bound.hpp"
#include "mcp/server_support.hpp"

namespace verided::py::mcp_bindings {

inline constexpr char kElicitationTypeName[] = "PyElicitationSystem";

struct ElicitationState {
  std::shared_ptr<::verided::mcp::ElicitationSystem> system;
  GuardedRuntime runtime;
};

struct PyElicitationSystem {
  ThreadBound<kElicitationTypeName, ElicitationState> state;
};

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyElicitationSystem);
