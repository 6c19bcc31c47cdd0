// The choice of the JSON-RPC endpoint a card advertises: the first JSON-RPC interface of
// the protocol version this client speaks (else the first JSON-RPC interface of any
// version), its URL checked to be absolute HTTP(S) and, unless the caller allows it, not
// written as an internal host. The URL comes from the remote agent, so a refused internal
// host is reported as a policy refusal. No network access; a pure function.
#pragma once

#include <string>
#include <string_view>

#include "a2a/card.hpp"
#include "a2a/error.hpp"
#include "core/result.hpp"

namespace verided::a2a {

inline constexpr std::string_view kJsonRpcBinding = "JSONRPC";

// The chosen interface's "url", exactly as the card wrote it.
Result<std::string, A2AError> choose_rpc_endpoint(const AgentCard& card, std::string_view client_version,
                                                  bool allow_private_card_endpoints);

}  // namespace verided::a2a
