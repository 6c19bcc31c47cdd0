// What the HTTP nodes share: the authentication kinds and how they are applied, the
// conversion of value maps into header and query pairs, the client choice that goes
// with the redirect and authentication settings, request bodies, and the response
// reader. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/http_client.hpp"
#include "http/message.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node_error.hpp"

namespace verided::nodes::http_nodes {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct HttpAuth {
  enum class Kind { Basic, Bearer, ApiKey };
  Kind kind;
  std::string header_name;  // ApiKey only
};

// Adds the authentication header as a further field: headers of the same name stay.
void apply_http_auth(http::Headers& headers, const HttpAuth& auth, std::string_view credentials);

// The `auth_type`, `auth_credentials` and `auth_header_name` settings of the request and
// GraphQL nodes. A kind without credentials (or credentials without a kind) sends nothing.
// "api-key" and "apikey" read as "api_key", as setting words do.
struct AuthSettings {
  std::optional<HttpAuth> auth;
  std::optional<std::string> credentials;

  void apply(http::Headers& headers) const {
    if (auth && credentials) apply_http_auth(headers, *auth, *credentials);
  }
};

// Their declarations, read when a node is made: `auth_type` one of "basic", "bearer",
// "api_key" (in the order of HttpAuth::Kind), `auth_credentials` and `auth_header_name` texts.
std::vector<workflow::SettingDef> auth_setting_defs();

// The settings those declarations read; an API key given without a header name to carry it
// is refused.
Result<AuthSettings, workflow::NodeError> auth_settings_of(const settings::Values& made);

// The String (or Bytes) entries of a map as header pairs, in key order; a null entry is none
// given. A value of another kind is refused naming it ("headers.X-Count"), as is a name that is no HTTP
// token or a value with a control byte (`name`: the setting, "headers" or "default_headers").
Result<Pairs, workflow::NodeError> value_map_to_headers(const core::ValueMap& map, std::string_view name = "headers");

// Query parameters as (key, text) pairs, in key order: a Bool, Integer, Float or String entry
// gives one pair, an Array of them one pair per element under the same key, a null entry none;
// any other value is refused naming it ("query_params.k").
Result<Pairs, workflow::NodeError> query_pairs(const core::ValueMap& map);

// The URL with the pairs appended to its query, form-urlencoded.
Result<url::Url, url::ParseError> append_query_pairs(const url::Url& target, const Pairs& pairs);

// The client of the request and GraphQL nodes: credential-guarded redirects for an API
// key, guarded redirects otherwise, or none when redirects are not followed.
Result<http::HttpClient, workflow::NodeError> build_http_request_client(std::chrono::milliseconds timeout,
                                                                       const std::optional<HttpAuth>& auth,
                                                                       bool follow_redirects, bool private_first_hop);

// The words of a method setting, in upper case: GET, POST, PUT, DELETE, PATCH, HEAD and
// OPTIONS.
const std::vector<std::string>& method_words();

// GET, POST, PUT, DELETE, PATCH, HEAD, and OPTIONS when `with_options`.
bool is_supported_method(std::string_view method, bool with_options = true);

// The method a text reads as, in upper case; none when it names no method.
std::optional<std::string> method_named(std::string_view text, bool with_options = true);

// The request body of the request and batch nodes: text and bytes as they are, any other
// value as JSON with content-type application/json unless the request already has one. A
// value holding NaN or an infinity, which JSON cannot carry, is refused naming the field
// ("body.stats.rate") and nothing is set.
Result<void, workflow::NodeError> set_value_body(http::Request& request, const core::Value& body);

// Response headers as the nodes report them: lower-case names, values of visible ASCII
// and tabs only, the last of a repeated name winning.
core::ValueMap response_header_map(const http::Headers& headers);

// The body text (invalid UTF-8 replaced), parsed as JSON when the content type says
// application/json and it parses.
core::Value response_body_value(const http::Headers& headers, std::string_view body);

// The target a caller checked last, by its text: a node (or a batch lane) is often handed
// one URL over and over, and checking a text always gives the same answer, so the parse
// is kept for the next time. Safe from any thread.
class CheckedTargetMemo {
 public:
  // node_egress::checked_target_url(text, "url", private_first_hop). A text this memo does
  // not hold is first asked of `wider` when there is one (a batch lane asks its node's).
  Result<url::Url, workflow::NodeError> check(const std::string& text, bool private_first_hop,
                                              CheckedTargetMemo* wider = nullptr);

 private:
  std::mutex mu_;
  std::string text_;
  bool private_first_hop_ = false;
  std::optional<url::Url> target_;
};

// Status, headers and body, as the request and batch nodes read a response.
struct ReadResponse {
  std::int64_t status = 0;
  core::ValueMap headers;
  core::Value body;
};
ReadResponse read_response(const http::Response& response);

// The masked client error texts of node_egress, under the names the HTTP nodes use.
using node_egress::client_error_chain_text;
using node_egress::client_error_source;
using node_egress::client_error_text;
using node_egress::masked_url;


// The pause before retry attempt n >= 1 of the request node: base x 2^(n-1), at most a
// minute, then nudged by a fixed alternation of x0.9 (odd n) and x1.1 (even n) so that
// retrying callers drift apart; never 0.
std::uint64_t retry_backoff_ms(std::uint64_t base, std::uint32_t attempt);

// Milliseconds since `start`, whole.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace verided::nodes::http_nodes
