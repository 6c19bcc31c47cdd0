// The Origin and Host gate of the MCP and agent-to-agent channels. Browsers send an Origin
// on cross-site requests and non-browser clients send none; the gate admits a request whose
// Origin is listed (or, by a separate switch, one without an Origin) and whose Host is
// listed, so that a page on another site or a DNS-rebinding attacker cannot drive the
// channel from a victim's browser. Matching is exact and case-sensitive. Refusals answer
// 403 with a plain-text body and log only fingerprints of the refused headers.
//
// The configuration is immutable once the routes are built and shared by every request.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velder/http_types.hpp"

namespace verided::velder::channels {

using OriginSet = std::set<std::string, std::less<>>;

// The settings of one channel's gate; the MCP channel's also carry its response fan-out.
struct McpHttpConfig {
  std::shared_ptr<const OriginSet> allowed_origins = std::make_shared<const OriginSet>();
  std::shared_ptr<const OriginSet> allowed_hosts = std::make_shared<const OriginSet>();
  std::size_t max_response_fanout = 1024;
  bool allow_absent_origin = false;

  static McpHttpConfig make(OriginSet origins, OriginSet hosts, bool allow_absent_origin,
                            std::size_t max_response_fanout = 1024);
};

enum class GateRefusal { OriginNotAllowed, OriginUnreadable, OriginAbsent, HostNotAllowed };

// The gate's decision for one request's headers; none admits it.
std::optional<GateRefusal> judge_ingress(const McpHttpConfig& config, const Headers& headers);

// The 403 answer of a refusal, with its warning (target verided_velder::mcp::sse).
Response refuse_ingress(GateRefusal refusal, const Request& request);

// The gate as a layer over every route of a channel's router.
LayerRef origin_host_gate(McpHttpConfig config);

}  // namespace verided::velder::channels
