// The agent-to-agent channel: the agent card at "/.well-known/agent-card.json" and the
// service's JSON-RPC endpoint, whose path is read from the card's first JSON-RPC
// interface. Both routes sit behind the same Origin and Host gate as the MCP channel,
// configured with the agent-to-agent settings. The card is answered by the server's
// conditional agent-card route from the service's card and tag; the service answers the
// JSON-RPC requests.
//
// The router is built once; the service is shared by every request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "a2a/service.hpp"
#include "core/result.hpp"
#include "velder/application/config.hpp"
#include "velder/channels/origin_gate.hpp"
#include "velder/router.hpp"

namespace verided::velder::channels {

inline constexpr std::string_view kAgentCardPath = "/.well-known/agent-card.json";

// The path of the card's first JSON-RPC interface URL; Config when there is none, the URL
// does not parse, or its path is the site root.
Result<std::string, VelderError> a2a_rpc_path(const a2a::A2AService& service);

// The card (GET) and JSON-RPC (POST) routes behind the gate.
Result<Router, VelderError> build_a2a_router(std::shared_ptr<const a2a::A2AService> service, McpHttpConfig gate);

// The assembly step: nothing without a service (DEBUG) or with an Origin policy that
// admits nobody (WARN); otherwise the router.
Result<std::optional<Router>, VelderError> mount_a2a(const VelderConfig& config,
                                                     std::shared_ptr<const a2a::A2AService> service);

a2a::A2aRequestMeta a2a_request_meta(const Headers& headers);

}  // namespace verided::velder::channels
