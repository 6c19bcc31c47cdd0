// The value behind the Python class `McpServer`: an MCP server record (tools, resources,
// prompts, transport and bind address) whose handlers are Python callables, with its
// optional authenticator configuration. Registration and settings need the object
// exclusively; `serve_stdio` holds it shared while it serves stdin and stdout.
#pragma once

#include <memory>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/channels/mcp_auth.hpp"
#include "velder/channels/mcp_registry.hpp"

namespace verided::py::velder::mcp {

struct PyMcpServer {
  std::shared_ptr<verided::velder::channels::McpServer> server;
  std::optional<verided::velder::channels::McpAuthenticator> auth;
};

}  // namespace verided::py::velder::mcp

VERIDED_PY_CLASS(verided::py::velder::mcp::PyMcpServer);
