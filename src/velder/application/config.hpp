// VelderConfig: the plain settings record of the server application, with its defaults,
// and IngressStatus, the verdict of a channel's Origin policy. Values that cannot work
// (capacity 0, max_workers 0, MCP fan-out 0) are accepted here and refused when the router
// is built. Plain values; cloned freely.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/result.hpp"

namespace verided::velder {

struct IngressStatus {
  enum class Kind : std::uint8_t { Disabled, AdmitsNothing, AbsentOriginOnly, ListedOrigins, Wildcard };
  Kind kind = Kind::AdmitsNothing;
  // For ListedOrigins: how many origins are listed, and whether an absent Origin passes.
  std::size_t listed = 0;
  bool allow_absent = false;

  // "disabled", "admits-nothing", "absent-origin-only", "listed-origins", "wildcard".
  std::string_view text() const;
  friend bool operator==(const IngressStatus&, const IngressStatus&) = default;
};

// The verdict for one channel's enable flag, origin list and absent-origin flag.
IngressStatus ingress_status(bool enabled, const std::unordered_set<std::string>& origins, bool allow_absent);

struct VelderConfig {
  // Every interface by default; the start-up summary logs the address.
  std::string host = "0.0.0.0";
  std::uint16_t port = 3000;
  std::optional<std::string> cli_name;
  bool enable_api = true;
  bool enable_cli = true;
  bool enable_mcp = true;
  std::unordered_set<std::string> mcp_allowed_origins;
  std::unordered_set<std::string> mcp_allowed_hosts;
  std::uint64_t graceful_shutdown_timeout_secs = 30;
  // Time limits on the wire: a connection's first request must have its head in within
  // `header_read_timeout` of the accept, a later one within it of its first byte (past it
  // the request is answered 408); a kept-alive connection silent for `keep_alive_timeout`
  // (or a request body silent that long) is closed.
  std::chrono::milliseconds header_read_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds keep_alive_timeout{std::chrono::seconds(75)};
  std::optional<bool> enable_auth;
  bool enable_monitoring = false;
  std::optional<std::size_t> max_workers;
  bool enable_builtin_root_route = true;
  std::size_t max_response_fanout = 65536;
  std::size_t mcp_max_response_fanout = 8192;
  std::size_t event_bus_capacity = 256;
  bool mcp_allow_absent_origin = false;
  bool enable_a2a = true;
  std::unordered_set<std::string> a2a_allowed_origins;
  std::unordered_set<std::string> a2a_allowed_hosts;
  bool a2a_allow_absent_origin = false;

  IngressStatus mcp_ingress_status() const {
    return ingress_status(enable_mcp, mcp_allowed_origins, mcp_allow_absent_origin);
  }
  IngressStatus a2a_ingress_status() const {
    return ingress_status(enable_a2a, a2a_allowed_origins, a2a_allow_absent_origin);
  }
};

// The three ceilings that cannot be 0 (no broadcast channel, or every non-empty result
// refused), tested in a fixed order: event_bus_capacity, mcp_max_response_fanout,
// max_response_fanout. Success, or the message of the first that is 0.
Result<void, std::string_view> check_ceilings(const VelderConfig& config);

}  // namespace verided::velder
