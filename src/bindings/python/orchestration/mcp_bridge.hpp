// The Python classes of the MCP tool-policy bridge: `OrchZarnMcpBridge` (the policies and
// the evaluation of a tool call), `OrchToolPolicy` (a policy as a value), `OrchAgentContext`
// (the calling agent's clearance and daily spending) and `OrchMcpVerdict` (the result).
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "zarn/mcp_bridge.hpp"

namespace verided::py::orchestration {

struct PyOrchZarnMcpBridge {
  ::verided::zarn::McpBridge bridge;
};

struct PyOrchToolPolicy {
  ::verided::zarn::McpBridgeToolPolicy policy;
};

struct PyOrchAgentContext {
  ::verided::zarn::McpAgentContext context;
};

struct PyOrchMcpVerdict {
  ::verided::zarn::McpBridgeVerdict verdict;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchZarnMcpBridge);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchToolPolicy);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAgentContext);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchMcpVerdict);
