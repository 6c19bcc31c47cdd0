// The connection string of the NATS bus: one or more comma-separated URLs with the schemes
// nats, tls, ws or wss, parsed into server addresses, the credentials of the first URL and
// the effective TLS requirement. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_bus.hpp"
#include "core/result.hpp"

namespace verided::events::nats {

struct NatsConnectionTarget {
  std::vector<std::string> servers;  // "host:port", in the order of the segments
  std::optional<std::string> user;      // first segment only, percent-decoded
  std::optional<std::string> password;  // first segment only, percent-decoded
  bool tls = false;                     // a tls/wss segment, or the caller's requirement
};

// Every failure is BackendUnavailable naming the segment (counted from 0).
Result<NatsConnectionTarget, events::EventBusError> parse_connection_string(std::string_view url,
                                                                                  bool require_tls);

}  // namespace verided::events::nats
