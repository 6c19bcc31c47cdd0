// The value behind the Python class `McpAuthenticator`: the MCP channel's authenticator
// (API keys, HS256 JWTs, or everything admitted while disabled) behind a lock, and the one
// dictionary form of an authentication result that `McpServer.authenticate` shares.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/channels/mcp_auth.hpp"

namespace verided::py::velder_server {

struct PyMcpAuthenticator {
  struct Guarded {
    std::mutex mu;
    velder::channels::McpAuthenticator auth;
  };
  std::unique_ptr<Guarded> inner;
};

// {"authenticated": True, "identity": str | None, "method": str | None}.
PyRef auth_result_dict(const velder::channels::McpAuthResult& result);

// The result dict of `authenticator` for the header, or ValueError "Authentication failed"
// whatever the cause.
std::expected<PyRef, ErrorValue> authenticate_header(const velder::channels::McpAuthenticator& authenticator,
                                                     const std::optional<std::string>& header);

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyMcpAuthenticator);
