// What this topic provides to the module: the canonical MCP records. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/mcp/canonical_records.hpp"

namespace verided::py::mcp_bindings {

namespace {

constexpr Provided kEntries[]{
    cls<PyMcpToolInfo>(),
    cls<PyMcpResourceInfo>(),
    cls<PyMcpServerCapabilities>(),
    cls<PyMcpServerInfo>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::mcp_bindings
