/*
 * Derives an Origin verdict from a channel's settings and rejects zero ceilings, using only its
 * arguments.
 */
#include "velder/application/config.hpp"

namespace verided::velder {

std::string_view IngressStatus::text() const {
  switch (kind) {
    case Kind::Disabled: return "disabled";
    case Kind::AdmitsNothing: return "admits-nothing";
    case Kind::AbsentOriginOnly: return "absent-origin-only";
    case Kind::ListedOrigins: return "listed-origins";
    case Kind::Wildcard: return "wildcard";
  }
  // Reached only by a value outside the enumerators, which then reads as the verdict that admits
  // nothing.
  return "admits-nothing";
}

IngressStatus ingress_status(bool enabled, const std::unordered_set<std::string>& origins, bool allow_absent) {
  using K = IngressStatus::Kind;
  if (!enabled) return {K::Disabled, 0, false};
  if (origins.empty()) return allow_absent ? IngressStatus{K::AbsentOriginOnly, 0, true} : IngressStatus{K::AdmitsNothing, 0, false};
  // The wildcard counts only when it stands alone: {"*"} gives Wildcard, while "*" beside one
  // other origin gives ListedOrigins with a count of 2.
  if (origins.size() == 1 && origins.contains("*")) return {K::Wildcard, 1, allow_absent};
  return {K::ListedOrigins, origins.size(), allow_absent};
}

// The messages are string literals, so the returned view stays valid after the config is gone.
Result<void, std::string_view> check_ceilings(const VelderConfig& config) {
  if (config.event_bus_capacity == 0)
    return unexpected(std::string_view(
        "event_bus_capacity must be at least 1 (a zero-capacity broadcast channel cannot be constructed)"));
  if (config.mcp_max_response_fanout == 0)
    return unexpected(std::string_view(
        "mcp_max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty MCP tool result)"));
  if (config.max_response_fanout == 0)
    return unexpected(std::string_view(
        "max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty handler response)"));
  return {};
}

}  // namespace verided::velder
