/*
 * Decides from the Origin and Host headers whether a channel request goes on, and turns a refusal
 * into a logged 403. The layer asks judge_ingress first, which tests Origin before Host and
 * reports the first failure it meets. An admitted request is moved on to the next step, while a
 * refused one ends here. Requests share the two sets through pointers and only read them.
 */
#include "velder/channels/origin_gate.hpp"

#include "observability/diag.hpp"
#include "redact/log_safety.hpp"
#include "velder/header_text.hpp"

namespace verided::velder::channels {

namespace {

using observability::Level;
constexpr std::string_view kGateTarget = "verided_velder::mcp::sse";

bool is_wildcard(const OriginSet& set) { return set.size() == 1 && *set.begin() == "*"; }

// An absent and an unreadable Host both become empty text, so a non-empty list refuses them alike.
std::string_view host_text(const Headers& headers) {
  auto host = headers.get("host");
  if (!host || !readable_header_value(*host)) return {};
  return *host;
}

}  // namespace

McpHttpConfig McpHttpConfig::make(OriginSet origins, OriginSet hosts, bool allow_absent_origin,
                                  std::size_t max_response_fanout) {
  McpHttpConfig c;
  c.allowed_origins = std::make_shared<const OriginSet>(std::move(origins));
  c.allowed_hosts = std::make_shared<const OriginSet>(std::move(hosts));
  c.allow_absent_origin = allow_absent_origin;
  c.max_response_fanout = max_response_fanout;
  return c;
}

std::optional<GateRefusal> judge_ingress(const McpHttpConfig& config, const Headers& headers) {
  if (!is_wildcard(*config.allowed_origins)) {
    auto origin = headers.get("origin");
    if (!origin) {
      // With the switch on, a missing Origin still goes through the Host check below.
      if (!config.allow_absent_origin) return GateRefusal::OriginAbsent;
    } else if (!readable_header_value(*origin)) {
      return GateRefusal::OriginUnreadable;
    } else if (!config.allowed_origins->contains(*origin)) {
      return GateRefusal::OriginNotAllowed;
    }
  }
  const OriginSet& hosts = *config.allowed_hosts;
  // An empty host list admits any Host, whereas an empty origin list refuses any request that
  // carries an Origin.
  if (hosts.empty() || is_wildcard(hosts) || hosts.contains(host_text(headers))) return std::nullopt;
  return GateRefusal::HostNotAllowed;
}

Response refuse_ingress(GateRefusal refusal, const Request& request) {
  std::vector<observability::Field> fields{{"path", request.path}};
  switch (refusal) {
    case GateRefusal::OriginNotAllowed:
      fields.push_back({"origin_fp", redact::log_safety::fingerprint(request.headers.get("origin").value_or(""))});
      observability::emit(Level::Warn, kGateTarget, "mcp.http.upgrade.rejected.origin_not_allowed", std::move(fields));
      return Response::text(403, "origin not allowed");
    case GateRefusal::OriginUnreadable:
      observability::emit(Level::Warn, kGateTarget, "mcp.http.upgrade.rejected.origin_unreadable", std::move(fields));
      // The client gets the same answer as for an unlisted origin; the log event tells the two
      // apart.
      return Response::text(403, "origin not allowed");
    case GateRefusal::OriginAbsent:
      observability::emit(Level::Warn, kGateTarget,
                          "mcp.http.upgrade.rejected.origin_absent: the request sent no Origin header; pass "
                          "VelderConfig(mcp_allow_absent_origin=True) to serve non-browser MCP clients without "
                          "widening mcp_allowed_origins to the \"*\" wildcard",
                          std::move(fields));
      return Response::text(403, "origin required");
    case GateRefusal::HostNotAllowed:
      fields.push_back({"host_fp", redact::log_safety::fingerprint(host_text(request.headers))});
      observability::emit(Level::Warn, kGateTarget, "mcp.http.upgrade.rejected.host_not_allowed", std::move(fields));
      return Response::text(403, "host not allowed");
  }
  // Each enumerator returns above, so this is reached only by a value outside the enumeration.
  return Response::text(403, "origin not allowed");
}

LayerRef origin_host_gate(McpHttpConfig config) {
  return make_layer("origin_host_gate", [config = std::move(config)](Request request, Next next) -> async::Task<Response> {
    if (auto refusal = judge_ingress(config, request.headers)) co_return refuse_ingress(*refusal, request);
    auto inner = next(std::move(request));
    co_return co_await std::move(inner);
  });
}

}  // namespace verided::velder::channels
