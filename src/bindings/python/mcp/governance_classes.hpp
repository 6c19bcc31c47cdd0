// The governance classes of the MCP bindings: one tool's policy, the whole configuration,
// the enforcer that grades tool calls against it (with its audit log and rate-limit
// table), and the middleware that lets a call reach a Python handler only when the
// enforcer allows it. Policies and configurations are immutable values; the enforcer and
// the middleware share one library enforcer and are bound to their creating thread.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/mcp/thread_bound.hpp"
#include "mcp/governance_enforcer.hpp"
#include "mcp/governance_policy.hpp"

namespace verided::py::mcp_bindings {

inline constexpr char kEnforcerTypeName[] = "PyMcpGovernanceEnforcer";
inline constexpr char kMiddlewareTypeName[] = "PyMcpGovernanceMiddleware";

struct PyMcpToolPolicy {
  ::verided::mcp::McpToolPolicy record;
};

struct PyMcpGovernanceConfig {
  ::verided::mcp::McpGovernanceConfig record;
};

struct PyMcpGovernanceEnforcer {
  ThreadBound<kEnforcerTypeName, std::shared_ptr<::verided::mcp::McpGovernanceEnforcer>> enforcer;
};

struct MiddlewareState {
  std::shared_ptr<::verided::mcp::McpGovernanceEnforcer> enforcer;
  PyRef handler;
};

struct PyMcpGovernanceMiddleware {
  ThreadBound<kMiddlewareTypeName, MiddlewareState> state;
};

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpToolPolicy);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpGovernanceConfig);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpGovernanceEnforcer);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpGovernanceMiddleware);
