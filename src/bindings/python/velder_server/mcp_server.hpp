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

namespace verided::py::velder_server {

struct PyMcpServer {
  std::shared_ptr<velder::channels::McpServer> server;
  std::optional<velder::channels::McpAuthenticator> auth;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyMcpServer);
