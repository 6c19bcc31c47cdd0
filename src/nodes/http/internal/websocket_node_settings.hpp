// What a WebSocketNode fixes when it is created, and the first-hop check of its URL under
// the egress posture. Pure functions of their arguments (and, for the posture, of the
// environment at the call); safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::http_nodes {

struct WebSocketNodeSettings {
  std::string url;
  // Of the connection step and of each wait for a message.
  std::chrono::milliseconds message_timeout{30'000};
  // Whether the first hop may reach internal addresses (always, with the posture off).
  bool private_first_hop = true;
};

// Read by the type's declaration: an undeclared key or a value of another kind is refused;
// without a `url` the node is MissingInput "url"; `message_timeout_ms` is a positive Integer
// (capped at a century), 30000 when absent or null; `allow_private_targets` under the egress
// posture.
Result<WebSocketNodeSettings, workflow::NodeError> read_websocket_node_settings(const core::ValueMap& config);

// Refuses, as InvalidInput on "url", a URL that does not parse, is not ws or wss, names
// no host, or (without the permission) names an internal address or a loopback name.
// Names are not resolved here; the guarded resolver judges what they resolve to.
Result<void, workflow::NodeError> check_websocket_url(std::string_view url, bool private_first_hop);

}  // namespace verided::nodes::http_nodes
