// The canonical MCP records as Python value classes: one tool, one resource, the server's
// identity and its capability set, each holding the library's record by value. Immutable
// once made; equality by value, no hash.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "mcp/records.hpp"

namespace verided::py::mcp_bindings {

struct PyMcpToolInfo {
  ::verided::mcp::McpToolInfo record;
  friend bool operator==(const PyMcpToolInfo&, const PyMcpToolInfo&) = default;
};
struct PyMcpResourceInfo {
  ::verided::mcp::McpResourceInfo record;
  friend bool operator==(const PyMcpResourceInfo&, const PyMcpResourceInfo&) = default;
};
struct PyMcpServerInfo {
  ::verided::mcp::ServerInfo record;
  friend bool operator==(const PyMcpServerInfo&, const PyMcpServerInfo&) = default;
};
struct PyMcpServerCapabilities {
  ::verided::mcp::ServerCapabilities record;
  friend bool operator==(const PyMcpServerCapabilities&, const PyMcpServerCapabilities&) = default;
};

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpToolInfo);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpResourceInfo);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpServerInfo);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpServerCapabilities);
