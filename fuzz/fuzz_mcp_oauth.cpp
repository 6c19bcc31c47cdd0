// Fuzzes the MCP client's reading of OAuth 2 token endpoint answers and the checks around
// them. Any bytes must be taken or refused, never crash, and:
//  - no token is taken from an answer that fails its checks: a token comes only from a 2xx
//    answer whose body is one JSON object, no member named twice, with a string
//    `access_token` and every other member it reads of its type; each field taken is the
//    body's, and the refusal of a bad body names no part of it;
//  - a refused status is TokenEndpointRejected, whatever the body;
//  - the identity layer's reading of the same body takes the same access token;
//  - an endpoint admitted is https (or http to a loopback host, only when allowed), and
//    admitted with the allowance too; two states match exactly when they are equal.
//
// Input: a status selector byte, then cut at NUL bytes into the answer's body, an endpoint
// URL and two state values.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "identity/oauth2_client.hpp"
#include "mcp/oauth2.hpp"
#include "netguard/address.hpp"
#include "url/url.hpp"

using namespace verided;
using core::json::Json;

namespace {

// The line of the check that broke is the caller's, named before the abort.
[[noreturn]] void fail(int line = __builtin_LINE()) {
  std::fprintf(stderr, "invariant broken at %s:%d\n", __FILE__, line);
  std::abort();
}

constexpr std::array<int, 12> kStatuses{200, 201, 204, 299, 100, 199, 300, 302, 400, 401, 500, 503};
constexpr std::uint64_t kNow = 1700000000;

std::string_view take_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  return part;
}

// The end of the string whose opening quote is at `open`, one past its closing quote.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i + 1;
}

// Whether some object of `text`, already read as JSON, names a member twice (keys compared
// as decoded). A scan of the text itself, since a parsed document keeps one member per key:
// in valid JSON a string followed by ':' is a key of the innermost open object, and the
// key's own text is decoded by reading it as a JSON string.
bool names_a_member_twice(std::string_view text) {
  std::vector<std::set<std::string>> open;  // the keys seen, one set per open container
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      open.emplace_back();
    } else if (c == '}' || c == ']') {
      if (open.empty()) fail();
      open.pop_back();
    } else if (c == '"') {
      const std::size_t end = string_end(text, i);
      const std::string_view quoted = text.substr(i, end - i);
      i = text.find_first_not_of(" \t\n\r", end);
      if (i == std::string_view::npos || text[i] != ':') continue;
      auto key = core::json::parse(quoted);
      if (!key || !key->is_string() || open.empty()) fail();
      if (!open.back().insert(key->as_string()).second) return true;
      continue;
    }
    ++i;
  }
  return false;
}

// What an answer must hold for a token to be taken from it, read independently of the
// client: the generic JSON reader and a scan of the text for repeated members.
struct Expected {
  std::string access_token;
  std::string token_type = "Bearer";
  std::uint64_t expires_in = 3600;
  std::optional<std::string> refresh_token, scope, id_token;
};

bool optional_text(const Json& doc, std::string_view key, std::optional<std::string>& out) {
  const Json* v = doc.find(key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

std::optional<Expected> expected_token(std::string_view body) {
  auto doc = core::json::parse(body);
  if (!doc || !doc->is_object() || names_a_member_twice(body)) return std::nullopt;
  Expected e;
  const Json* access = doc->find("access_token");
  if (access == nullptr || !access->is_string()) return std::nullopt;
  e.access_token = access->as_string();
  if (const Json* type = doc->find("token_type"); type != nullptr && !type->is_null()) {
    if (!type->is_string()) return std::nullopt;
    e.token_type = type->as_string();
  }
  if (const Json* expires = doc->find("expires_in"); expires != nullptr && !expires->is_null()) {
    if (const auto* u = expires->if_uint()) {
      e.expires_in = *u;
    } else if (const auto* i = expires->if_int(); i != nullptr && *i >= 0) {
      e.expires_in = static_cast<std::uint64_t>(*i);
    } else {
      return std::nullopt;
    }
  }
  if (!optional_text(*doc, "refresh_token", e.refresh_token) || !optional_text(*doc, "scope", e.scope) ||
      !optional_text(*doc, "id_token", e.id_token))
    return std::nullopt;
  return e;
}

std::uint64_t expiry(std::uint64_t expires_in) {
  return expires_in > std::numeric_limits<std::uint64_t>::max() - kNow ? std::numeric_limits<std::uint64_t>::max()
                                                                        : kNow + expires_in;
}

void check_answer(int status, std::string_view body) {
  http::Response response;
  response.status = status;
  response.body = std::string(body);
  auto token = mcp::token_from_response(response, kNow);
  if (status < 200 || status > 299) {
    if (token || token.error().kind() != mcp::OAuth2Error::Kind::TokenEndpointRejected) fail();
    return;
  }
  const std::optional<Expected> expected = expected_token(body);
  if (token.has_value() != expected.has_value()) fail();
  if (!token) {
    if (token.error().kind() != mcp::OAuth2Error::Kind::MalformedTokenResponse ||
        token.error().text() != "error decoding response body")
      fail();
    return;
  }
  if (token->access_token != expected->access_token || token->token_type != expected->token_type ||
      token->expires_in != expected->expires_in || token->refresh_token != expected->refresh_token ||
      token->scope != expected->scope || token->id_token != expected->id_token ||
      token->expires_at != expiry(expected->expires_in))
    fail();
  // The direct reader agrees with the answer's reading.
  auto direct = mcp::read_token_response(body, kNow);
  if (!direct || direct->access_token != token->access_token) fail();
  auto doc = core::json::parse(body);
  if (!doc) fail();
  const auto identity = identity::oauth2::token_response_of(*doc);
  if (identity.access_token != token->access_token) fail();
}

void check_endpoint(std::string_view text) {
  const bool strict = mcp::check_oauth2_endpoint(text, false).has_value();
  const bool loose = mcp::check_oauth2_endpoint(text, true).has_value();
  if (strict && !loose) fail();
  if (!loose) return;
  auto parsed = url::Url::parse(text);
  if (!parsed) fail();
  if (parsed->scheme() == "https") return;
  if (strict || parsed->scheme() != "http") fail();
  std::string host = parsed->hostname();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!netguard::is_loopback_host(host)) fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % kStatuses.size()];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view body = take_part(rest);
  const std::string_view endpoint = take_part(rest);
  const std::string_view state = take_part(rest);
  check_answer(status, body);
  check_answer(200, body);
  check_endpoint(endpoint);
  if (mcp::verify_state(state, rest).has_value() != (state == rest)) fail();
  return 0;
}
