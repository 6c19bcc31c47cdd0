#include "bindings/python/mcp/mcp_error_map.hpp"

#include <memory>
#include <string>

#include "bindings/python/mcp/mcp_exceptions.hpp"

namespace verided::py::mcp_bindings {

ErrorValue mcp_error_to_py(const ::verided::mcp::McpError& error) {
  std::string message = error.to_string();
  if (error.kind() != ::verided::mcp::McpError::Kind::Http) return runtime_error(std::move(message));
  ErrorValue http = custom_error(kMcpHttpError, message);
  http.cause = std::make_shared<const ErrorValue>(runtime_error(message));
  // Without its status the error would mislead a retry decision: a failure to set it is raised.
  return std::move(http).with(
      ErrorAttribute{"status", static_cast<std::int64_t>(error.status()), /*required=*/true});
}

}  // namespace verided::py::mcp_bindings
