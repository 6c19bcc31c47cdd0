// What the HTTP control-plane nodes (Kubernetes, Docker, cloud) share: resource names
// turned into one percent-encoded path segment or query value each, the fresh guarded
// client each execution builds, one request sent with an optional bearer credential, and
// the reading of a reply as JSON or as text. A credential never reaches an error text.
// Pure functions and per-call state; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/http_client.hpp"
#include "workflow/node_error.hpp"
#include "workflow/node_settings.hpp"

namespace verided::nodes::edge::control_plane {

// The text as one path segment. "." and ".." are refused (InvalidInput naming the input):
// a URL parser folds them, encoded or not, into the parent path, so they would address
// another API path.
Result<std::string, workflow::NodeError> path_segment(std::string_view text, std::string_view input_name);

// The text as one query value: every reserved byte percent-encoded.
std::string query_value(std::string_view text);

// The time-out of one call when the node's config sets no "timeout_ms".
inline constexpr std::chrono::milliseconds kDefaultTimeout{std::chrono::seconds(30)};

// The declaration of the "timeout_ms" setting the control-plane nodes share: read when a node
// is made, by `call_timeout`.
workflow::SettingDef timeout_setting();

// The node's "timeout_ms": a positive Integer of milliseconds, kDefaultTimeout when absent or
// null; another value is InvalidInput "timeout_ms", never a call without a bound.
Result<std::chrono::milliseconds, workflow::NodeError> call_timeout(const core::ValueMap& config);

// The client of one execution and the time-out it holds to.
struct Client {
  http::HttpClient http;
  std::chrono::milliseconds timeout;
};

// A client for one execution: redirects under the egress guard, the first hop unchecked (a
// control plane on the local host is reached), and the whole request (connecting, sending,
// the reply) bounded by `timeout`. A client that cannot be built is Internal "failed to build
// guarded HTTP client: {}".
Result<Client, workflow::NodeError> fresh_client(std::chrono::milliseconds timeout);

struct Call {
  std::string_view method;
  std::string url;
  std::optional<core::json::Json> body;  // sent as a JSON document
  std::optional<std::string> bearer;     // the token of "Authorization: Bearer {}"
};

// Sends the call. A URL that does not parse, a send failure or a refused redirect is
// ExecutionFailed "{failure_prefix}: {error}", the client error kept as its cause, URLs
// masked and the bearer token scrubbed; a request that outlasts the client's time-out is
// Timeout with that duration. When the token is cancelled the send is abandoned, its
// connection closed, and the result is Cancelled.
async::Task<Result<http::Response, workflow::NodeError>> send(Client& client, Call call,
                                                              std::string failure_prefix,
                                                              async::CancellationToken cancellation);

// The reply body parsed as JSON; an unreadable one is ExecutionFailed "{failure_prefix}: {error}".
Result<core::Value, workflow::NodeError> json_reply(const http::Response& reply, std::string_view failure_prefix);

// The reply body as a String, each ill-formed UTF-8 part replaced by U+FFFD.
core::Value text_reply(const http::Response& reply);

// The status code in decimal digits.
core::Value status_text(const http::Response& reply);

}  // namespace verided::nodes::edge::control_plane
