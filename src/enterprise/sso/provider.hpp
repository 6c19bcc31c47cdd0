// SSOProvider: the one front of single sign-on for one identity provider through OpenID
// Connect or SAML 2.0. It checks its configuration once when built, then gives login URLs
// (state, nonce and PKCE generated or supplied), handles callbacks (the CSRF state compared
// in constant time, the nonce checked; a SAML response must answer the request of the
// state handed back), validates, refreshes and ends sessions and renders the SP metadata.
// It keeps no session store: sessions, states, nonces and verifiers belong to the caller. All operations but the two setters only read it and may run from any
// thread; the setters need exclusive access, which the owner grants.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "auth/jwt.hpp"
#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/sso/oidc.hpp"
#include "enterprise/sso/saml.hpp"
#include "enterprise/sso/sso_types.hpp"

namespace verided::enterprise::sso {

struct UrlAndState {
  std::string url;
  std::string state;
};
struct UrlStateNonce {
  std::string url;
  std::string state;
  std::string nonce;
};
struct UrlStateVerifier {
  std::string url;
  std::string state;
  std::string code_verifier;
};
struct UrlStateVerifierNonce {
  std::string url;
  std::string state;
  std::string code_verifier;
  std::string nonce;
};

class SSOProvider {
 public:
  static Result<std::shared_ptr<SSOProvider>, SSOError> create(SSOConfig config);
  SSOProvider(const SSOProvider&) = delete;
  SSOProvider& operator=(const SSOProvider&) = delete;

  SSOProtocol protocol() const { return config_.protocol; }
  const std::string& provider_name() const { return config_.provider_name; }
  const SSOConfig& config() const { return config_; }

  Result<std::string, SSOError> login_url() const;
  Result<UrlAndState, SSOError> login_url_with_generated_state() const;
  Result<std::string, SSOError> login_url_with_state(std::string_view state) const;
  Result<std::string, SSOError> login_url_with_state_and_nonce(std::string_view state, std::string_view nonce) const;
  Result<UrlStateNonce, SSOError> login_url_with_generated_state_and_nonce() const;
  Result<UrlStateVerifier, SSOError> login_url_with_pkce() const;
  Result<UrlStateVerifierNonce, SSOError> login_url_with_pkce_and_nonce() const;

  // With an expected state, as handle_callback_with_state without a nonce.
  Result<SSOSession, SSOError> handle_callback(std::string_view callback_data,
                                               std::optional<std::string_view> expected_state = std::nullopt) const;
  Result<SSOSession, SSOError> handle_callback_with_state(std::string_view callback_data,
                                                          std::string_view expected_state,
                                                          const std::optional<std::string>& expected_nonce) const;
  Result<SSOSession, SSOError> handle_oidc_callback(std::string_view callback_data,
                                                    const std::optional<std::string>& expected_nonce) const;
  // The SAML response (XML, base64 or the HTTP-POST form) of the login whose state the
  // application kept; without a state only an unsolicited response can sign a user in.
  Result<SSOSession, SSOError> handle_saml_callback(std::string_view callback_data,
                                                    std::optional<std::string_view> expected_state) const;

  // The callback with the authorization-code exchange, and the refresh-token grant.
  static async::Task<Result<SSOSession, SSOError>> handle_callback_async(std::shared_ptr<const SSOProvider> self,
                                                                        std::string callback_data,
                                                                        std::string expected_state,
                                                                        std::optional<std::string> expected_nonce,
                                                                        std::optional<std::string> code_verifier);
  static async::Task<Result<SSOSession, SSOError>> refresh_session_async(std::shared_ptr<const SSOProvider> self,
                                                                        SSOSession session);

  // Sessions live with the caller, so only expiry, token and user id are looked at; the IdP
  // is not asked.
  bool validate_session(const SSOSession& session) const;
  // Never yields a session: the refresh needs the token endpoint (refresh_session_async).
  Result<SSOSession, SSOError> refresh_session(const SSOSession& session) const;
  // OIDC: the end-session URL for the session's ID token (none without one). SAML: the IdP
  // URL with the raw user id as SAMLRequest, not a LogoutRequest document.
  std::optional<std::string> logout_url(const SSOSession& session) const;
  Result<std::string, SSOError> saml_metadata() const;

  // Refused as OidcHandler::set_discovery refuses; a SAML provider has no use for one and
  // ignores it.
  Result<void, SSOError> set_oidc_discovery(OidcDiscovery discovery);
  void set_oidc_jwks(auth::JwkSet jwks);
  // Replaces how the OIDC handler reaches the network (C++ tests only).
  void set_oidc_transport(OidcTransport transport);

  const OidcHandler* oidc_handler() const { return oidc_ ? &*oidc_ : nullptr; }
  const SamlHandler* saml_handler() const { return saml_ ? &*saml_ : nullptr; }

 private:
  SSOProvider(SSOConfig config, std::string saml_state_key);
  Result<const OidcHandler*, SSOError> oidc() const;
  Result<const SamlHandler*, SSOError> saml() const;

  SSOConfig config_;
  std::optional<OidcHandler> oidc_;
  std::optional<SamlHandler> saml_;
};

}  // namespace verided::enterprise::sso
