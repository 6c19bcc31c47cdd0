// An MCP library error on its way to Python: an HTTP-status failure becomes McpHttpError
// (attribute `status`, its cause a RuntimeError with the same text), so callers can tell a
// lost session from an authentication failure; every other failure a RuntimeError. The
// message is always the error's own text, which never carries the endpoint URL.
#pragma once

#include "bindings/python/frame/errors.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::py::mcp_bindings {

ErrorValue mcp_error_to_py(const ::verided::mcp::McpError& error);

}  // namespace verided::py::mcp_bindings
