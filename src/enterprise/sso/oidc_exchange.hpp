// The back half of an OpenID Connect login: the callback's data (an authorization code or a
// token response the caller obtained itself), the token endpoint's exchange (form POST, no
// redirect followed, the body capped at 1 MiB and required to be UTF-8, OAuth2 error bodies
// told apart from transport failures), and the completion that verifies the ID token, maps
// its claims to a user and builds the session. Token texts are wiped when released.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/sso/id_token.hpp"
#include "enterprise/sso/oidc.hpp"
#include "enterprise/sso/sso_types.hpp"

namespace verided::enterprise::sso {

// A token endpoint's answer, and the shape of a pre-fetched token response in callback data.
struct OIDCTokenWire {
  std::string access_token;
  std::string token_type;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> scope;

  OIDCTokenWire() = default;
  OIDCTokenWire(const OIDCTokenWire&) = default;
  OIDCTokenWire(OIDCTokenWire&&) noexcept = default;
  OIDCTokenWire& operator=(const OIDCTokenWire&) = default;
  OIDCTokenWire& operator=(OIDCTokenWire&&) noexcept = default;
  ~OIDCTokenWire();

  static constexpr auto json_record() {
    namespace json = core::json;
    return json::record<OIDCTokenWire>(
        "OIDCTokenWire", json::required("access_token", &OIDCTokenWire::access_token),
        json::required("token_type", &OIDCTokenWire::token_type), json::optional("id_token", &OIDCTokenWire::id_token),
        json::optional("refresh_token", &OIDCTokenWire::refresh_token),
        json::optional("expires_in", &OIDCTokenWire::expires_in), json::optional("scope", &OIDCTokenWire::scope));
  }
};

struct OidcCode {
  std::string code;
};
using OidcCallback = std::variant<OidcCode, OIDCTokenWire>;

using FormPairs = std::vector<std::pair<std::string, std::string>>;

Result<OidcCallback, SSOError> parse_callback_data(std::string_view callback_data);

FormPairs authorization_code_pairs(const SSOConfig& config, std::string_view code,
                                   const std::optional<std::string>& code_verifier);
FormPairs refresh_pairs(const SSOConfig& config, std::string_view refresh_token);

// POSTs the pairs to the token endpoint. The endpoint is used as the discovery document
// names it: discovery is trusted configuration, so no egress guard applies here.
async::Task<Result<OIDCTokenWire, SSOError>> request_tokens(OidcTransport transport, std::chrono::milliseconds timeout,
                                                            std::string token_endpoint, FormPairs pairs);

ClaimsMap claims_to_attributes(const OIDCIdTokenClaims& claims);
// The session's idp_session_id is the ID token's nonce claim.
SSOSession build_session(SSOUser user, const OIDCIdTokenClaims& claims, const OIDCTokenWire& tokens);
// Now plus the seconds when that is a representable instant.
std::optional<UtcInstant> expiry_from_now(std::optional<std::uint64_t> seconds);

// Verification, claim checks, mapping and the session. The handler must outlive the task.
async::Task<Result<SSOSession, SSOError>> complete_login(const OidcHandler* handler, OIDCTokenWire tokens,
                                                         std::optional<std::string> expected_nonce,
                                                         std::chrono::milliseconds timeout);

}  // namespace verided::enterprise::sso
