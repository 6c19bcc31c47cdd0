// The records both sign-on protocols share: the provider configuration with its attribute
// mapping and protocol, the signed-on user and the session; the configuration checks, the
// CSRF state check of a callback, claim paths and the mapping of an identity provider's
// claims to a user. Plain values and pure functions; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::sso {

enum class SSOProtocol : std::uint8_t { Saml2, Oidc };

// "saml2" or "oidc".
std::string_view protocol_text(SSOProtocol protocol);
// A protocol name in any case: "saml"/"saml2", or "oidc"/"openidconnect"/"openid_connect".
Result<SSOProtocol, SSOError> parse_protocol(std::string_view name);

struct SSOAttributeMapping {
  // The claim path of the user id. Read for OIDC only: a SAML user id is always the
  // assertion's Subject NameID.
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> roles;
  std::map<std::string, std::string> custom;

  SSOAttributeMapping(std::string user_id_path, std::string email_path)
      : user_id(std::move(user_id_path)), email(std::move(email_path)) {}
};

inline constexpr std::size_t kMinSamlStateSecretBytes = 32;
inline constexpr std::size_t kMinSamlReplayMemoryBytes = 65536;

struct SSOConfig {
  std::string provider_name;
  std::string client_id;
  std::string redirect_uri;
  SSOAttributeMapping attribute_mapping{"", ""};
  std::vector<std::string> scopes{"openid", "profile", "email"};
  std::optional<std::string> client_secret;
  std::optional<std::string> metadata_url;
  std::optional<std::string> issuer;
  std::optional<std::string> idp_certificate_pem;
  SSOProtocol protocol = SSOProtocol::Oidc;
  // SAML: whether a response that answers no request of this provider (no InResponseTo, an
  // IdP-initiated login) may sign a user in. Off: only answers to this provider's own
  // AuthnRequests are accepted.
  bool allow_idp_initiated_login = false;
  // SAML: the key that authenticates the login states this provider hands out, 32 bytes at
  // least. Absent: a random key is drawn when the provider is built, and its states verify
  // only in the provider object that made them; workers sharing one ACS URL share a key.
  std::optional<std::string> saml_state_secret;
  // SAML: how many consumed assertions the replay store holds at once and the memory its
  // entries may take (each a digest and an expiry; 64 MiB pays for some 300,000 of them, a
  // large organisation's logins over a login state's lifetime), how many of them one subject
  // (issuer and NameID, or the account or IdP session of a transient NameID) may hold, so
  // that one account cannot fill the store for everyone, and how many one issuer may hold.
  std::size_t saml_replay_capacity = 1000000;
  std::size_t saml_replay_per_subject = 16;
  std::size_t saml_replay_per_issuer = 250000;
  std::size_t saml_replay_memory_bytes = std::size_t{64} << 20;
  // OIDC: the total time-out of each exchange with the identity provider (the token
  // endpoint and the key-set download); positive.
  std::chrono::milliseconds exchange_timeout{10000};

  // The checks a provider is built under, in order; the first failure is returned.
  Result<void, SSOError> validate() const;
  // Whether a client secret is set; the secret itself is never shown.
  bool has_client_secret() const { return client_secret.has_value(); }
};

// Sessions and assertions carry far dates ("never expires" as 9999-12-31).
using UtcInstant = core::UtcNanos;

struct SSOUser {
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::vector<std::string> roles;
  std::string provider;
  std::map<std::string, std::string> attributes;
  friend bool operator==(const SSOUser&, const SSOUser&) = default;
};

struct SSOSession {
  SSOUser user;
  std::string token;
  UtcInstant expires_at{};
  std::optional<std::string> idp_session_id;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
};

// Claim names to JSON values, from ID-token claims or assertion attributes.
using ClaimsMap = std::map<std::string, core::json::Json, std::less<>>;

// The OIDC callback's "state" against the stored one, compared in constant time.
Result<void, SSOError> validate_callback_state(std::string_view callback_data, std::string_view expected_state);

// The value a dotted path reaches, or why it reaches none.
Result<const core::json::Json*, std::string> resolve_claim_path(const ClaimsMap& claims, std::string_view path);
// The value as text (strings, booleans, numbers), or why it has none.
Result<std::string, std::string> claim_as_string(const ClaimsMap& claims, std::string_view path);

// One mapping of claims to a user.
class UserMapper {
 public:
  UserMapper(std::string provider_name, const SSOAttributeMapping& mapping)
      : provider_(std::move(provider_name)), mapping_(mapping) {}
  Result<SSOUser, SSOError> map(const ClaimsMap& claims) const;

 private:
  std::string provider_;
  const SSOAttributeMapping& mapping_;
};

// The current UTC time.
UtcInstant utc_now();

}  // namespace verided::enterprise::sso
