/*
 * Checks an SSO configuration before it is used, compares the state of a JSON callback with the
 * expected one, and turns a map of claims into a user. The mapping works in layers: a dotted path
 * is resolved to a JSON value, that value is converted to text or to a list of roles, and the
 * mapper assembles the user. The path and text helpers report failures as plain strings, and the
 * mapper either wraps them as an attribute mapping error or drops them when the field is optional.
 * The functions share no mutable state, so they need no order of calls between them.
 */
#include "enterprise/sso/sso_types.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <fmt/format.h>

#include "core/case_mapping.hpp"
#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "crypto/constant_time.hpp"
#include "url/url.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

namespace json = core::json;


// https, or http whose host is exactly localhost, judged on the parsed URI: a byte prefix
// would also pass "http://localhost.attacker.example/" and "http://localhost@attacker.example/".
// The scheme must be written in lower case, as it always was.
bool redirect_uri_allowed(std::string_view uri) {
  const bool https = uri.starts_with("https://");
  if (!https && !uri.starts_with("http://")) return false;
  auto parsed = url::Url::parse(uri);
  if (!parsed || !parsed->host()) return false;
  if (https) return parsed->scheme() == "https";
  return parsed->scheme() == "http" && parsed->hostname() == "localhost";
}

// Names a JSON type for error texts, so that a message can say what was found without quoting the
// claim's value. Object is what remains once the other five kinds are ruled out.
std::string_view kind_name(const json::Json& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Accepts a JSON array or one comma-separated string. Array items that are not strings are
// skipped, and those that are strings are not split, so ["a,b"] gives the single role "a,b". Any
// other kind of value gives no roles. Order and duplicates are kept.
std::vector<std::string> roles_of(const json::Json& v) {
  std::vector<std::string> roles;
  if (const auto* items = v.if_array()) {
    for (const json::Json& item : *items)
      if (const auto* s = item.if_string()) roles.push_back(*s);
  } else if (const auto* text = v.if_string()) {
    std::string_view rest = *text;
    for (;;) {
      // With "admin, ,dev" the pieces are "admin", a blank one that is dropped, and "dev". When no
      // comma is left, substr with npos takes the whole rest, so the last piece is handled before
      // the loop ends.
      const std::size_t comma = rest.find(',');
      const std::string_view piece = core::utf8::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) roles.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return roles;
}

// A short key would let the login states be forged; one subject allowed the whole store
// could fill it for everyone.
Result<void, SSOError> validate_saml_state_settings(const SSOConfig& c) {
  // An unset secret passes; only one that is set is measured. The message gives its length, never
  // its content.
  if (c.saml_state_secret && c.saml_state_secret->size() < kMinSamlStateSecretBytes)
    return std::unexpected(configuration(fmt::format("saml_state_secret must be at least {} bytes (got {})",
                                                     kMinSamlStateSecretBytes, c.saml_state_secret->size())));
  if (c.saml_replay_per_subject == 0)
    return std::unexpected(configuration("saml_replay_per_subject must be at least 1"));
  // Equality is refused too: with 16 per subject, a capacity of 16 fails and 17 passes.
  if (c.saml_replay_capacity <= c.saml_replay_per_subject)
    return std::unexpected(configuration(
        fmt::format("saml_replay_capacity ({}) must be larger than saml_replay_per_subject ({})",
                    c.saml_replay_capacity, c.saml_replay_per_subject)));
  if (c.saml_replay_per_issuer <= c.saml_replay_per_subject)
    return std::unexpected(configuration(
        fmt::format("saml_replay_per_issuer ({}) must be larger than saml_replay_per_subject ({})",
                    c.saml_replay_per_issuer, c.saml_replay_per_subject)));
  if (c.saml_replay_memory_bytes < kMinSamlReplayMemoryBytes)
    return std::unexpected(configuration(fmt::format("saml_replay_memory_bytes must be at least {} (got {})",
                                                     kMinSamlReplayMemoryBytes, c.saml_replay_memory_bytes)));
  return {};
}

}  // namespace

std::string_view protocol_text(SSOProtocol protocol) { return protocol == SSOProtocol::Saml2 ? "saml2" : "oidc"; }

// Matching ignores case, and both strings that protocol_text returns are accepted, so its output
// can be parsed back.
Result<SSOProtocol, SSOError> parse_protocol(std::string_view name) {
  const std::string lower = core::case_mapping::lower_case(name);
  if (lower == "saml" || lower == "saml2") return SSOProtocol::Saml2;
  if (lower == "oidc" || lower == "openidconnect" || lower == "openid_connect") return SSOProtocol::Oidc;
  return std::unexpected(configuration(
      fmt::format("unknown SSO protocol: {} (expected 'saml2', 'saml', 'oidc', or 'openid_connect')", lower)));
}

// Stops at the first failure, so a configuration with several problems reports them one at a time:
// common fields first, then those of the protocol, then the form of the redirect URI.
Result<void, SSOError> SSOConfig::validate() const {
  if (provider_name.empty()) return std::unexpected(configuration("provider_name must not be empty"));
  if (client_id.empty()) return std::unexpected(configuration("client_id must not be empty"));
  if (redirect_uri.empty()) return std::unexpected(configuration("redirect_uri must not be empty"));
  if (attribute_mapping.user_id.empty())
    return std::unexpected(configuration("attribute_mapping.user_id must not be empty"));
  if (attribute_mapping.email.empty()) return std::unexpected(configuration("attribute_mapping.email must not be empty"));
  if (protocol == SSOProtocol::Oidc) {
    if (!client_secret) return std::unexpected(configuration("client_secret is required for OIDC protocol"));
    // Every ID token's `iss` is compared with it, and the discovery document's as well.
    if (!issuer || issuer->empty()) return std::unexpected(configuration("issuer is required for OIDC protocol"));
    // Zero or less would fail every exchange at once, or bound none.
    if (exchange_timeout <= std::chrono::milliseconds::zero())
      return std::unexpected(configuration(
          fmt::format("exchange_timeout must be positive (got {}ms)", exchange_timeout.count())));
  } else {
    if (!metadata_url) return std::unexpected(configuration("metadata_url is required for SAML2 protocol"));
    // A certificate of white space alone counts as missing. Its content is not parsed here.
    if (!idp_certificate_pem || core::utf8::trim_white_space(*idp_certificate_pem).empty())
      return std::unexpected(
          configuration("idp_certificate_pem is required for SAML2 protocol (XML-DSig trust anchor)"));
    // The replay limits are checked in this branch only; an OIDC configuration is not refused over
    // them.
    if (auto replay = validate_saml_state_settings(*this); !replay) return replay;
  }
  if (!redirect_uri_allowed(redirect_uri))
    return std::unexpected(configuration(
        fmt::format("redirect_uri must use HTTPS (or http://localhost for development): {}", redirect_uri)));
  return {};
}

Result<void, SSOError> validate_callback_state(std::string_view callback_data, std::string_view expected_state) {
  // Must come before the comparison: a callback with an empty "state" would otherwise equal an
  // empty expectation.
  if (expected_state.empty())
    return std::unexpected(authentication("expected state is empty; cannot validate CSRF state"));
  auto parsed = json::parse(callback_data);
  if (!parsed)
    return std::unexpected(authentication(
        fmt::format("failed to parse callback data as JSON for state validation: {}", parsed.error().to_string())));
  const json::Json* state = parsed->find("state");
  const bool present = state != nullptr && state->is_string();
  // The comparison runs in constant time, so that its duration does not tell how much of a guessed
  // state was right.
  const bool matches = present && crypto::constant_time_equal(state->as_string(), expected_state);
  // `state` points into the parsed document, so the wipe has to follow the comparison. Both
  // outcomes are held in booleans so that the wipe also precedes either refusal.
  wipe_json(*parsed);
  if (!present) return std::unexpected(authentication("callback is missing 'state'; CSRF validation cannot proceed"));
  if (!matches)
    return std::unexpected(authentication(
        "OIDC state mismatch: returned state does not match expected (possible CSRF); rejecting callback"));
  return {};
}

// Walks a dotted path through nested objects: "a.b.c" finds "a" in the map, then "b" inside it,
// then "c". The pointer returned refers into `claims`, so the map must outlive it and stay
// unchanged while it is used.
Result<const json::Json*, std::string> resolve_claim_path(const ClaimsMap& claims, std::string_view path) {
  const std::size_t dot = path.find('.');
  const std::string_view first = path.substr(0, dot);
  const auto it = claims.find(first);
  if (it == claims.end()) return std::unexpected(fmt::format("claim not found: {}", first));
  const json::Json* current = &it->second;
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  // Kept apart from `rest`, because an empty rest does not mean the path is finished: "a." still
  // looks up a member with an empty name instead of being taken as "a".
  bool more = dot != std::string_view::npos;
  while (more) {
    const std::size_t next = rest.find('.');
    const std::string_view segment = rest.substr(0, next);
    if (!current->is_object())
      return std::unexpected(fmt::format("expected object at '{}' but got {}", first, kind_name(*current)));
    const json::Json* found = current->find(segment);
    if (found == nullptr) return std::unexpected(fmt::format("nested claim not found: {} in path {}", segment, path));
    current = found;
    more = next != std::string_view::npos;
    if (more) rest.remove_prefix(next + 1);
  }
  return current;
}

// Only scalars become text: a string as it is, a boolean as "true" or "false", a number as its
// JSON form. Null is an error, not an empty string, so a required claim that is null fails the
// mapping.
Result<std::string, std::string> claim_as_string(const ClaimsMap& claims, std::string_view path) {
  VERIDED_TRY(value, resolve_claim_path(claims, path));
  const json::Json& v = **value;
  if (const auto* s = v.if_string()) return *s;
  if (const auto* b = v.if_bool()) return std::string(*b ? "true" : "false");
  if (v.is_number()) return v.dump();
  if (v.is_null()) return std::unexpected(std::string("claim value is null"));
  return std::unexpected(fmt::format("expected string, got {}", v.is_array() ? "array" : "object"));
}

// The user id and email must resolve to text or the mapping fails. Name, roles and custom
// attributes are optional: one that cannot be resolved is left out without an error.
Result<SSOUser, SSOError> UserMapper::map(const ClaimsMap& claims) const {
  SSOUser user;
  auto user_id = claim_as_string(claims, mapping_.user_id);
  if (!user_id)
    return std::unexpected(SSOError(SSOError::Kind::AttributeMapping,
                                    fmt::format("required claim '{}' (user_id): {}", mapping_.user_id, user_id.error())));
  auto email = claim_as_string(claims, mapping_.email);
  if (!email)
    return std::unexpected(SSOError(SSOError::Kind::AttributeMapping,
                                    fmt::format("required claim '{}' (email): {}", mapping_.email, email.error())));
  user.user_id = std::move(*user_id);
  user.email = std::move(*email);
  if (mapping_.name)
    if (auto name = claim_as_string(claims, *mapping_.name)) user.name = std::move(*name);
  // Resolves the path directly, since claim_as_string would refuse the array form that roles_of
  // accepts.
  if (mapping_.roles)
    if (auto roles = resolve_claim_path(claims, *mapping_.roles)) user.roles = roles_of(**roles);
  for (const auto& [attribute, path] : mapping_.custom)
    if (auto value = claim_as_string(claims, path)) user.attributes.emplace(attribute, std::move(*value));
  user.provider = provider_;
  return user;
}

// The tick of system_clock differs between standard libraries, so the cast gives one nanosecond
// type everywhere; it adds no precision beyond the clock's own.
UtcInstant utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace verided::enterprise::sso
