// What node bodies check and build before they send anything outward: the first-hop
// target check of a URL, and the HTTP clients of the node library, each following
// redirects only under the egress guard's rules. When a node may not reach internal
// addresses on its first hop, its client also carries the DNS guard, so that a name that
// resolves to an internal address is refused as a literal one is.
//
// Pure functions over immutable shared state; safe from any thread. The shared alert
// clients are built once per process under a one-time initialisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/client_config.hpp"
#include "http/http_client.hpp"
#include "nodes/node_settings.hpp"
#include "url/url.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::node_egress {

// A configured time-out in milliseconds, read as unsigned, capped at a century: a
// negative setting read as unsigned is practically unbounded but stays representable.
std::chrono::milliseconds timeout_millis(std::uint64_t millis);

// A node's "timeout_ms" setting for its outbound calls: a positive Integer of milliseconds
// (capped as timeout_millis caps it), `fallback` when absent or null. Any other value (zero, a
// negative, a Float, a text, a Boolean) is InvalidInput "timeout_ms", never a call without
// a bound.
Result<std::chrono::milliseconds, workflow::NodeError> timeout_setting(const core::Value* timeout_ms,
                                                                      std::chrono::milliseconds fallback);
// The same reading of the time-out under `key` of a node's configuration or inputs, the
// refusal naming that key.
Result<std::chrono::milliseconds, workflow::NodeError> timeout_setting(const core::ValueMap& config,
                                                                      std::string_view key,
                                                                      std::chrono::milliseconds fallback);
// A time-out under `key` for a wait that may end at once: a non-negative Integer of
// milliseconds (zero: take what is at hand, never wait), `fallback` when absent or null. A negative
// or a value of another kind is InvalidInput naming the key.
Result<std::chrono::milliseconds, workflow::NodeError> wait_timeout_setting(const core::ValueMap& inputs,
                                                                           std::string_view key,
                                                                           std::chrono::milliseconds fallback);
// A time-out given in whole seconds under `key`: a positive Integer, `fallback` when
// absent or null; anything else is InvalidInput naming the key.
Result<std::chrono::seconds, workflow::NodeError> timeout_seconds_setting(const core::ValueMap& config,
                                                                         std::string_view key,
                                                                         std::chrono::seconds fallback);

// The schemes a target may have: http and https, or (for WebSocket) ws and wss.
enum class TargetSchemes { Http, WebSocket };

// Refuses a URL that does not parse, is not of the given schemes, names no host, or
// (without the permission) names an internal address or a loopback name. Names are not
// resolved here; the client's DNS guard judges what they resolve to.
Result<void, workflow::NodeError> check_target_url(std::string_view url, std::string_view input_name,
                                                   bool private_first_hop,
                                                   TargetSchemes schemes = TargetSchemes::Http);
// The same check, handing back the parsed URL, for a caller that goes on to send to it.
Result<url::Url, workflow::NodeError> checked_target_url(std::string_view url, std::string_view input_name,
                                                         bool private_first_hop,
                                                         TargetSchemes schemes = TargetSchemes::Http);

// How a node's client treats redirects.
enum class Redirects {
  Guarded,            // followed under the egress guard's rules
  CredentialGuarded,  // the same, and never off the origin a credential header went to
  Never,              // a 3xx response is returned as it is
};

// The configuration of a node's client: the whole-request time-out, the redirect rule,
// and the DNS guard unless the first hop may reach internal addresses.
http::HttpClientConfig client_config(std::optional<std::chrono::milliseconds> timeout, Redirects redirects,
                                     bool private_first_hop);

// Builds the client; a failure is Internal "{failure_prefix}: {client error}".
Result<http::HttpClient, workflow::NodeError> build_client(http::HttpClientConfig config,
                                                          std::string_view failure_prefix);

// A client with guarded redirects and the given time-out; a failure is Internal
// "failed to build guarded HTTP client: {}".
Result<http::HttpClient, workflow::NodeError> build_guarded_client(std::chrono::milliseconds timeout,
                                                                  bool private_first_hop);

// The process-wide client of the alert-channel nodes (10 s time-out): guarded redirects,
// else no redirects (the time-out kept); a client that fails every request when neither
// can be built. One per permission, each built once.
http::HttpClient shared_alert_client(bool private_first_hop);

// A client error's text for messages: its own message, URLs masked.
std::string client_error_text(const http::HttpError& error);
// The error with its chain of causes, URLs masked.
std::string client_error_chain_text(const http::HttpError& error);
// The client error as the cause of a node error, its chain kept, URLs masked.
ErrorSource client_error_source(const http::HttpError& error);
// A URL for messages, credentials masked.
std::string masked_url(std::string_view url);

// The declaration of `allow_private_targets`: a Bool read when a node is made, described by
// `description` (the shared text when none is given).
workflow::SettingDef allow_private_targets_setting(std::string description = {});

// The declaration of an outbound call's time-out in milliseconds, read when a node is made: a
// count of 1 or more (a time-out that bounds nothing is refused), `fallback` when absent;
// timeout_millis caps what it reads.
workflow::SettingDef timeout_def(std::string key, std::string description, std::chrono::milliseconds fallback);

// The first-hop permission of a node whose declaration read `allow_private_targets` when it
// was made: the posture now (node_config::egress_posture) with the opt-in, false when absent.
bool first_hop_permission(const settings::Values& made);

}  // namespace verided::nodes::node_egress
