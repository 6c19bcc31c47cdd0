/*
 * Turns the value of an Authorization header into a caller record. authenticate strips the Bearer
 * scheme and offers the token to the configured methods in order; the first that accepts it
 * decides the result, and if none does, their separate reasons are dropped for one common failure.
 * The JWT path splits the compact form, checks the header, verifies the signature and only then
 * decodes the payload, applies the standard claims and reads the summary. The first fault ends the
 * work on a token.
 */
#include "velder/channels/mcp_auth.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "auth/jwt.hpp"
#include "core/ascii.hpp"
#include "core/json/reader.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "crypto/jws.hpp"
#include "crypto/jws_header.hpp"
#include "crypto/jwt_rules.hpp"
#include "observability/diag.hpp"

namespace verided::velder::channels {

namespace {

using core::json::Json;
using observability::Level;
using Kind = McpAuthError::Kind;

constexpr std::string_view kAuthTarget = "verided_velder::mcp::auth";
constexpr std::string_view kValidationFailed = "token validation failed";

// The one vague answer for malformed or unacceptable tokens, so the text does not say which check
// failed. Expiry, a signature mismatch and a tenant claim of the wrong kind have errors of their
// own.
McpAuthError failed() { return {Kind::InvalidToken, std::string(kValidationFailed)}; }

void warn_if_weak(const McpAuthMethod& method) {
  // Only warns: construction goes on, and validate_jwt_at applies the same key test to refuse
  // tokens under such a secret. The log gets the secret's length, not its bytes.
  const auto* jwt = std::get_if<McpJwtMethod>(&method);
  if (jwt == nullptr || crypto::jwt::check_hmac_key(crypto::jws::Alg::HS256, jwt->secret.size())) return;
  observability::emit(Level::Warn, kAuthTarget,
                      "MCP JWT secret is shorter than 32 bytes; an HS256 key this short can be guessed offline "
                      "from one captured token, so no token verifies under it. Use at least 32 random bytes",
                      {{"secret_len", std::to_string(jwt->secret.size())}});
}

std::optional<Json> decode_json_part(std::string_view part) {
  // Bad base64url, bad JSON and JSON that is not an object all end as no value, so callers can
  // look up members without testing the kind first.
  auto bytes = crypto::jws::base64url_decode(part);
  if (!bytes) return std::nullopt;
  auto doc = core::json::parse(*bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// The standard claims: the time claims under the shared rules ("exp" required), issuer,
// audience.
Result<void, McpAuthError> check_standard_claims(const Json& payload, const std::optional<std::string>& issuer,
                                                 const std::optional<std::string>& audience, std::int64_t now) {
  // Expiry is kept apart because McpAuthError has a kind for it; any other time fault becomes the
  // common failure.
  if (auto times = crypto::jwt::check_time_claims(payload, crypto::jwt::TimeRules{now, kMcpJwtLeewaySeconds});
      !times) {
    if (times.error().fault == crypto::jwt::TimeFault::Expired) return std::unexpected(McpAuthError{Kind::TokenExpired, {}});
    return std::unexpected(failed());
  }
  const Json* iss = payload.find("iss");
  if (issuer) {
    // With an issuer configured the claim must be present, a string and equal byte for byte: "idp"
    // and "idp/" differ.
    if (iss == nullptr || !iss->is_string() || iss->as_string() != *issuer) return std::unexpected(failed());
  } else if (iss != nullptr) {
    return std::unexpected(failed());  // no accepted issuer: any issuer is refused
  }
  if (audience) {
    // A configured audience must be named: a token without "aud" is refused.
    const Json* aud = payload.find("aud");
    bool named = false;
    if (aud != nullptr && aud->is_string()) named = aud->as_string() == *audience;
    if (aud != nullptr && aud->is_array())
      for (const Json& item : aud->as_array()) named = named || (item.is_string() && item.as_string() == *audience);
    if (!named) return std::unexpected(failed());
  }
  return {};
}

// Null counts as absent; any other kind than a string makes the payload unreadable.
Result<std::optional<std::string>, McpAuthError> optional_text(const Json& payload, std::string_view name) {
  const Json* v = payload.find(name);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(failed());
  return std::optional<std::string>{v->as_string()};
}

Result<std::vector<std::string>, McpAuthError> read_permissions(const Json& payload) {
  std::vector<std::string> out;
  const Json* v = payload.find("permissions");
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(failed());
  for (const Json& item : v->as_array()) {
    // One entry of the wrong kind refuses the entire token instead of being skipped. Blank strings
    // are merely dropped, so [" read ", ""] gives ["read"].
    if (!item.is_string()) return std::unexpected(failed());
    std::string_view trimmed = core::utf8::trim_white_space(item.as_string());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// The order is the precedence: the first of these with a non-blank value names the tenant.
constexpr std::array<std::string_view, 3> kTenantClaims{"tenant_id", "tenant", "org"};

Result<std::optional<std::string>, McpAuthError> resolve_tenant(const Json& payload) {
  // All the kinds are checked before a value is chosen, so a numeric org refuses the token even
  // beside a good tenant_id. The second loop relies on this when it calls as_string untested.
  for (std::string_view name : kTenantClaims) {
    const Json* v = payload.find(name);
    if (v != nullptr && !v->is_null() && !v->is_string())
      return std::unexpected(McpAuthError{Kind::InvalidToken, fmt::format("the `{}` tenant claim must be a string", name)});
  }
  std::optional<std::string> tenant;
  std::string_view winner;
  std::vector<std::string> shadowed;
  for (std::string_view name : kTenantClaims) {
    const Json* v = payload.find(name);
    if (v == nullptr || v->is_null()) continue;
    std::string_view value = core::utf8::trim_white_space(v->as_string());
    if (value.empty()) continue;
    // With tenant_id " ", tenant "acme" and org "beta", the blank one is skipped, tenant wins and
    // org is logged as shadowed. Values that are equal after trimming are no conflict.
    if (!tenant) {
      tenant = std::string(value);
      winner = name;
    } else if (value != *tenant) {
      shadowed.emplace_back(name);
    }
  }
  if (!tenant) return tenant;
  // Neither warning changes the outcome: the winning value is returned even when other claims
  // disagree with it.
  if (winner != "tenant_id")
    observability::emit(Level::Warn, kAuthTarget, "mcp.auth.tenant_resolved_from_non_canonical_claim",
                        {{"claim", std::string(winner)}, {"tenant", *tenant}});
  if (!shadowed.empty())
    observability::emit(Level::Warn, kAuthTarget, "mcp.auth.conflicting_tenant_claims",
                        {{"claim", std::string(winner)},
                         {"shadowed", core::text_forms::string_list_debug(shadowed)},
                         {"tenant", *tenant}});
  return tenant;
}

// The payload as the MCP claims record: wrong kinds make it unreadable.
Result<McpTokenSummary, McpAuthError> read_summary(const Json& payload) {
  McpTokenSummary out;
  auto sub = optional_text(payload, "sub");
  if (!sub) return std::unexpected(sub.error());
  for (std::string_view name : {std::string_view("iss"), std::string_view("aud")}) {
    auto text = optional_text(payload, name);
    if (!text) return std::unexpected(text.error());
  }
  const Json* exp = payload.find("exp");
  if (exp != nullptr && !exp->is_null() && !exp->is_number()) return std::unexpected(failed());
  auto clearance = optional_text(payload, "clearance");
  if (!clearance) return std::unexpected(clearance.error());
  auto permissions = read_permissions(payload);
  if (!permissions) return std::unexpected(permissions.error());
  auto tenant = resolve_tenant(payload);
  if (!tenant) return std::unexpected(tenant.error());
  // A token whose sub is absent or null becomes "anonymous". An empty string stays empty, and
  // resolve_agent in the MCP channel refuses it.
  out.subject = sub->value_or("anonymous");
  out.permissions = std::move(*permissions);
  out.tenant = std::move(*tenant);
  if (*clearance) {
    // A blank clearance counts as none, so the field holds either text or nothing.
    std::string_view trimmed = core::utf8::trim_white_space(**clearance);
    if (!trimmed.empty()) out.clearance = std::string(trimmed);
  }
  return out;
}

std::optional<std::string_view> bearer_token(std::string_view header) {
  // Because of this first trim a bare "Bearer " shrinks to 6 bytes and fails the length test of 7,
  // while "bearer   abc" gives "abc". The result is a view into the header text, which must
  // outlive it.
  std::string_view value = core::utf8::trim_white_space(header);
  // The scheme word compares without case (RFC 7235).
  if (value.size() < 7 || !core::ascii_iequals(value.substr(0, 7), "bearer ")) return std::nullopt;
  std::string_view token = core::utf8::trim_white_space(value.substr(7));
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

McpAuthenticator::McpAuthenticator(bool enabled, std::vector<McpAuthMethod> methods)
    : enabled_(enabled), methods_(std::move(methods)) {
  for (const McpAuthMethod& method : methods_) warn_if_weak(method);
}

McpAuthenticator McpAuthenticator::make(bool enabled, std::optional<std::vector<std::string>> api_keys,
                                        std::optional<std::string> jwt_secret, std::optional<std::string> jwt_issuer,
                                        std::optional<std::string> jwt_audience) {
  std::vector<McpAuthMethod> methods;
  // An empty key list still adds the API-key method. The issuer and audience are dropped when no
  // secret is given, since only the JWT method holds them.
  if (api_keys) methods.emplace_back(McpApiKeyMethod{auth::ApiKeyConfig::make(*api_keys)});
  if (jwt_secret)
    methods.emplace_back(McpJwtMethod{std::move(*jwt_secret), std::move(jwt_issuer), std::move(jwt_audience)});
  return McpAuthenticator(enabled, std::move(methods));
}

Result<McpAuthResult, McpAuthError> McpAuthenticator::authenticate(std::optional<std::string_view> header) const {
  // When switched off, the default result is returned: authenticated, but with no identity, method
  // or tenant. Callers must therefore not take `authenticated` to mean a known caller.
  if (!enabled_) return McpAuthResult{};
  if (!header) return std::unexpected(McpAuthError{Kind::MissingHeader, {}});
  auto token = bearer_token(*header);
  if (!token) return std::unexpected(McpAuthError{Kind::InvalidFormat, "expected Bearer token format"});
  for (const McpAuthMethod& method : methods_) {
    if (const auto* keys = std::get_if<McpApiKeyMethod>(&method)) {
      // A matching API key names nobody: identity, tenant and clearance stay absent and the
      // permissions are empty.
      if (keys->keys.validate(*token)) return McpAuthResult{true, std::nullopt, "api_key", {}, std::nullopt, std::nullopt};
      continue;
    }
    const auto& jwt = std::get<McpJwtMethod>(method);
    auto summary = validate_jwt(*token, jwt.secret, jwt.issuer, jwt.audience);
    // The reason, TokenExpired included, is discarded so that the next method can try. Callers who
    // need it must use validate_jwt or validate_jwt_at directly.
    if (!summary) continue;
    return McpAuthResult{true, std::move(summary->subject), "jwt", std::move(summary->permissions),
                         std::move(summary->tenant), std::move(summary->clearance)};
  }
  // Also reached when authentication is enabled with no methods configured, in which case no token
  // is accepted.
  observability::emit(Level::Warn, kAuthTarget, "MCP auth: all authentication methods failed");
  return std::unexpected(McpAuthError{Kind::AllMethodsFailed, {}});
}

Result<McpTokenSummary, McpAuthError> McpAuthenticator::validate_jwt(std::string_view token, std::string_view secret,
                                                                     const std::optional<std::string>& issuer,
                                                                     const std::optional<std::string>& audience) {
  // The clock is read here and passed on, so validate_jwt_at can be run against a fixed time.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return validate_jwt_at(token, secret, issuer, audience, now);
}

Result<McpTokenSummary, McpAuthError> McpAuthenticator::validate_jwt_at(std::string_view token, std::string_view secret,
                                                                        const std::optional<std::string>& issuer,
                                                                        const std::optional<std::string>& audience,
                                                                        std::int64_t now) {
  // Exactly two dots are needed. For "aa.bbb.cc" dot1 is 2 and dot2 is 6: the header is the first
  // 2 bytes, the payload 3 bytes from offset 3, the signature starts at 7, and the MAC covers
  // "aa.bbb".
  const std::size_t dot1 = token.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return std::unexpected(failed());
  auto header = decode_json_part(token.substr(0, dot1));
  if (!header) return std::unexpected(failed());
  const Json* alg = header->find("alg");
  // The algorithm is pinned, not chosen by the token: "none" or "HS512" ends here, and verify
  // below is called with HS256 whatever the header said.
  if (alg == nullptr || !alg->is_string() || alg->as_string() != "HS256") return std::unexpected(failed());
  if (!crypto::jws::check_critical_header(*header)) return std::unexpected(failed());
  auto signature = crypto::jws::base64url_decode(token.substr(dot2 + 1));
  if (!signature) return std::unexpected(failed());
  // A MAC under a key shorter than the hash output proves too little to accept.
  if (!crypto::jwt::check_hmac_key(crypto::jws::Alg::HS256, secret.size())) return std::unexpected(failed());
  auto verified = crypto::jws::verify(crypto::jws::Alg::HS256, crypto::jws::VerifyKey{secret, nullptr}, token.substr(0, dot2), *signature);
  // An error means the check could not be carried out; a false value means it ran and the
  // signature did not match.
  if (!verified) return std::unexpected(failed());
  if (!*verified) return std::unexpected(McpAuthError{Kind::InvalidToken, "invalid signature"});
  // The payload is decoded only now that the signature has matched, so no unverified claim is
  // parsed or acted upon.
  auto payload = decode_json_part(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!payload) return std::unexpected(failed());
  // This comes before read_summary, which can log tenant warnings; an expired token ends here
  // without causing them.
  auto standard = check_standard_claims(*payload, issuer, audience, now);
  if (!standard) return std::unexpected(standard.error());
  return read_summary(*payload);
}

}  // namespace verided::velder::channels
