// What this topic provides to the module: the JSON-RPC classes, the canonical MCP
// records, the transports and the client, the governance classes, the OAuth2 client
// and the elicitation system.
// The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/mcp/canonical_records.hpp"
#include "bindings/python/mcp/client.hpp"
#include "bindings/python/mcp/elicitation_system.hpp"
#include "bindings/python/mcp/governance_classes.hpp"
#include "bindings/python/mcp/jsonrpc_classes.hpp"
#include "bindings/python/mcp/mcp_exceptions.hpp"
#include "bindings/python/mcp/oauth2_classes.hpp"
#include "bindings/python/mcp/transport_handle.hpp"

namespace verided::py::mcp_bindings {

namespace {

constexpr Provided kEntries[]{
    cls<PyJsonRpcId>(),
    cls<PyJsonRpcRequest>(),
    cls<PyJsonRpcResponse>(),
    cls<PyJsonRpcError>(),
    cls<PyMcpToolInfo>(),
    cls<PyMcpResourceInfo>(),
    cls<PyMcpServerCapabilities>(),
    cls<PyMcpServerInfo>(),
    cls<PyMcpTransport>(),
    cls<PyMcpClient>(),
    fn<&stdio_transport_def>(),
    fn<&http_transport_def>(),
    fn<&sse_transport_def>(),
    exc<kMcpHttpError>(),
    cls<PyMcpToolPolicy>(),
    cls<PyMcpGovernanceConfig>(),
    cls<PyMcpGovernanceEnforcer>(),
    cls<PyMcpGovernanceMiddleware>(),
    cls<PyOAuth2Client>(),
    cls<PyOAuth2AuthRequest>(),
    cls<PyOAuth2TokenResponse>(),
    cls<PyElicitationSystem>(),
    exc<kElicitationCancelledError>(),
    exc<kElicitationSchemaValidationError>(),
    exc<kElicitationTimeoutError>(),
    exc<kElicitationTransportReboundError>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::mcp_bindings
