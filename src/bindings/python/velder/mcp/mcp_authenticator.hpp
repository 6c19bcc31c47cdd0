// The value behind the Python class `McpAuthenticator`: the MCP channel's authenticator
// (API keys, HS256 JWTs, or everything admitted while disabled) behind a lock, and the one
// dictionary form of an authentication result that `McpServer.authenticate` shares.
#pragma once

#include <memory>
#include <mutex>

#include "bindings/python/frame/class_builder.hpp"
#include "velder/channels/mcp_auth.hpp"

namespace verided::py::velder::mcp {

struct PyMcpAuthenticator {
  struct Guarded {
    std::mutex mu;
    verided::velder::channels::McpAuthenticator auth;
  };
  std::unique_ptr<Guarded> inner;
};

// {"authenticated": True, "identity": str | None, "method": str | None}.
PyRef auth_result_dict(const verided::velder::channels::McpAuthResult& result);

// The result dict of `authenticator` for the header, or ValueError "Authentication failed"
// whatever the cause.
std::expected<PyRef, ErrorValue> authenticate_header(const verided::velder::channels::McpAuthenticator& authenticator,
                                                     const std::optional<std::string>& header);

}  // namespace verided::py::velder::mcp

VERIDED_PY_CLASS(verided::py::velder::mcp::PyMcpAuthenticator);
