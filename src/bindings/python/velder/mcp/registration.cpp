// What this topic provides to the module: the MCP server and its authenticator. The module's registration list gives the
// order.
#include "bindings/python/topics.hpp"

#include "bindings/python/velder/mcp/mcp_authenticator.hpp"
#include "bindings/python/velder/mcp/mcp_handlers.hpp"
#include "bindings/python/velder/mcp/mcp_server.hpp"

namespace verided::py::velder::mcp {

namespace {

constexpr Provided kEntries[]{
    cls<PyMcpServer>(),
    cls<PyMcpAuthenticator>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::velder::mcp
