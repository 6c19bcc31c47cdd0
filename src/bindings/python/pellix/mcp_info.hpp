// The values behind the agent area's MCP information classes `McpServerCapabilities`,
// `McpServerInfo`, `McpToolInfo` and `McpResourceInfo`: plain holders of the MCP library's
// records, built from Python and read back through getters; nothing else in the system
// creates or reads them.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "mcp/records.hpp"

namespace verided::py::pellix {

struct PyAgentMcpServerCapabilities {
  ::verided::mcp::ServerCapabilities record;
};
struct PyAgentMcpServerInfo {
  ::verided::mcp::ServerInfo record;
};
struct PyAgentMcpToolInfo {
  ::verided::mcp::McpToolInfo record;
};
struct PyAgentMcpResourceInfo {
  ::verided::mcp::McpResourceInfo record;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyAgentMcpServerCapabilities);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentMcpServerInfo);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentMcpToolInfo);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentMcpResourceInfo);
