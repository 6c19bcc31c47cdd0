/*
 * Gives callers one provider for both OpenID Connect and SAML 2.0 logins. The configured protocol
 * fixes at construction which of two handlers exists, and the public operations branch on it,
 * refusing or ignoring what the other protocol lacks. A login starts with a URL built around
 * random values that the caller keeps and hands back with the callback, where they are checked
 * before a session is built. The synchronous callback accepts only ready token responses for OIDC;
 * exchanging a code and refreshing a session need the coroutines, which hold the provider alive
 * through a shared pointer. The OIDC discovery document must be installed before a code exchange
 * or refresh.
 */
#include "enterprise/sso/provider.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <array>

#include <fmt/format.h>

#include "core/secure_wipe.hpp"
#include "core/uuid.hpp"
#include "crypto/random.hpp"
#include "enterprise/sso/id_token.hpp"
#include "enterprise/sso/oidc_exchange.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

constexpr std::string_view kProviderTarget = "verided_enterprise::sso::provider";


// Each of these texts is used by two methods, so that both refuse in the same words, as the
// synchronous and asynchronous refresh do.
constexpr std::string_view kNonceOidcOnly = "nonce is an OIDC-only mechanism; SAML2 does not define an id_token nonce";
constexpr std::string_view kSamlNoRefresh = "SAML 2.0 does not support session refresh; re-authenticate via login_url()";
constexpr std::string_view kNoRefreshToken = "cannot refresh OIDC session without a refresh token";

// "_req-" and a version-4 UUID from the operating system's random source. A failing source
// ends the operation with its error rather than the process.
Result<std::string, SSOError> saml_request_id() {
  auto bytes = crypto::os_random_bytes(16);
  if (!bytes) return std::unexpected(configuration(bytes.error().message));
  std::array<std::uint8_t, 16> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((*bytes)[i]);
  // Sets the version and variant bits of a version-4 UUID and leaves the other 122 bits random:
  // 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);
  // The leading underscore matters because an XML ID may not begin with a digit, and a UUID's text
  // often does.
  return "_req-" + core::Uuid(raw).to_string();
}

// The configured key of the SAML login states, or 32 fresh random bytes.
Result<std::string, SSOError> saml_state_key(const SSOConfig& config) {
  // Without a configured secret each provider draws its own key, so two instances, or one process
  // before and after a restart, do not share it.
  if (config.saml_state_secret) return *config.saml_state_secret;
  auto bytes = crypto::os_random_bytes(kMinSamlStateSecretBytes);
  if (!bytes) return std::unexpected(configuration(bytes.error().message));
  return std::move(*bytes);
}

// The random values of one login, wiped when the operation fails.
struct Generated {
  std::string state, verifier, nonce;
  // On success the values have been exchanged out and the strings here are empty; on an early
  // return they still hold the secrets and are wiped.
  ~Generated() {
    core::secure_wipe(state);
    core::secure_wipe(verifier);
    core::secure_wipe(nonce);
  }
};

// The target is assigned only after the token was drawn, so a failing random source leaves it as
// it was.
Result<void, SSOError> draw(std::string& into) {
  VERIDED_TRY(token, generate_random_token());
  into = std::move(*token);
  return {};
}

}  // namespace

// Exactly one handler is created and the other optional stays empty, which oidc() and saml()
// report as an error. The handler is given a copy of config_, since the provider goes on reading
// its own.
SSOProvider::SSOProvider(SSOConfig config, std::string saml_state_key) : config_(std::move(config)) {
  if (config_.protocol == SSOProtocol::Oidc) {
    oidc_.emplace(config_);
  } else {
    saml_.emplace(config_, std::move(saml_state_key));
  }
}

Result<std::shared_ptr<SSOProvider>, SSOError> SSOProvider::create(SSOConfig config) {
  // Validation comes before any key is drawn or handler built, so the constructor sees only
  // configurations that passed it.
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  std::string state_key;
  if (config.protocol == SSOProtocol::Saml2) {
    VERIDED_TRY(key, saml_state_key(config));
    state_key = std::move(*key);
  }
  std::shared_ptr<SSOProvider> provider(new SSOProvider(std::move(config), std::move(state_key)));
  // The config was moved into the provider above, so the event has to read it from there.
  observability::emit(observability::Level::Debug, kProviderTarget, "SSO provider initialized",
                      {{"provider", provider->config_.provider_name},
                       {"protocol", std::string(protocol_text(provider->config_.protocol))}});
  return provider;
}

// The pointer leads into this provider and is valid only as long as the provider lives; the
// coroutines below keep a shared pointer for that reason.
Result<const OidcHandler*, SSOError> SSOProvider::oidc() const {
  if (!oidc_) return std::unexpected(configuration("OIDC handler not initialized"));
  return &*oidc_;
}

Result<const SamlHandler*, SSOError> SSOProvider::saml() const {
  if (!saml_) return std::unexpected(configuration("SAML handler not initialized"));
  return &*saml_;
}

// The generated state is dropped here and remains only inside the URL. A caller that wants to
// compare it in the callback needs login_url_with_generated_state.
Result<std::string, SSOError> SSOProvider::login_url() const {
  VERIDED_TRY(made, login_url_with_generated_state());
  return std::move(made->url);
}

Result<UrlAndState, SSOError> SSOProvider::login_url_with_generated_state() const {
  Generated g;
  if (config_.protocol == SSOProtocol::Saml2) {
    VERIDED_TRY(handler, saml());
    VERIDED_TRY(id, saml_request_id());
    // For SAML the handler makes the state from a fresh request ID, and the URL is then built from
    // the state alone. For OIDC the state is simply a random token.
    g.state = (*handler)->issue_state(*id);
  } else if (auto drawn = draw(g.state); !drawn) {
    return std::unexpected(drawn.error());
  }
  VERIDED_TRY(url, login_url_with_state(g.state));
  // The exchange leaves g.state empty for certain, so the destructor of g has nothing left to wipe
  // and the caller holds the value.
  return UrlAndState{std::move(*url), std::exchange(g.state, {})};
}

// An empty state is refused for both protocols before a handler is asked, since it could not tie a
// callback to its login.
Result<std::string, SSOError> SSOProvider::login_url_with_state(std::string_view state) const {
  if (state.empty()) return std::unexpected(configuration("login_url_with_state requires a non-empty state"));
  if (config_.protocol == SSOProtocol::Saml2) {
    VERIDED_TRY(handler, saml());
    return (*handler)->login_url(state);
  }
  VERIDED_TRY(handler, oidc());
  return (*handler)->authorization_url(state);
}

Result<std::string, SSOError> SSOProvider::login_url_with_state_and_nonce(std::string_view state,
                                                                          std::string_view nonce) const {
  // Checked before the protocol, so a SAML provider given an empty nonce reports the empty value
  // and not the protocol.
  if (state.empty() || nonce.empty())
    return std::unexpected(configuration("login_url_with_state_and_nonce requires a non-empty state and nonce"));
  if (config_.protocol == SSOProtocol::Saml2) return std::unexpected(configuration(std::string(kNonceOidcOnly)));
  VERIDED_TRY(handler, oidc());
  return (*handler)->authorization_url_with_nonce(state, nonce);
}

Result<UrlStateNonce, SSOError> SSOProvider::login_url_with_generated_state_and_nonce() const {
  if (config_.protocol == SSOProtocol::Saml2) return std::unexpected(configuration(std::string(kNonceOidcOnly)));
  VERIDED_TRY(handler, oidc());
  Generated g;
  // State and nonce are drawn separately because they return by different ways: the state in the
  // callback data, the nonce inside the ID token.
  if (auto d = draw(g.state); !d) return std::unexpected(d.error());
  if (auto d = draw(g.nonce); !d) return std::unexpected(d.error());
  VERIDED_TRY(url, (*handler)->authorization_url_with_nonce(g.state, g.nonce));
  return UrlStateNonce{std::move(*url), std::exchange(g.state, {}), std::exchange(g.nonce, {})};
}

// Only the challenge goes into the URL. The caller must keep the returned verifier and pass it to
// handle_callback_async as code_verifier, or the provider cannot match the code to this login. Its
// 43 characters are the shortest length PKCE allows.
Result<UrlStateVerifier, SSOError> SSOProvider::login_url_with_pkce() const {
  if (config_.protocol == SSOProtocol::Saml2)
    return std::unexpected(configuration("PKCE is an OIDC-only flow; SAML2 does not support a code_challenge"));
  VERIDED_TRY(handler, oidc());
  Generated g;
  if (auto d = draw(g.state); !d) return std::unexpected(d.error());
  if (auto d = draw(g.verifier); !d) return std::unexpected(d.error());
  VERIDED_TRY(url, (*handler)->authorization_url_with_pkce(g.state, pkce_challenge_s256(g.verifier)));
  return UrlStateVerifier{std::move(*url), std::exchange(g.state, {}), std::exchange(g.verifier, {})};
}

Result<UrlStateVerifierNonce, SSOError> SSOProvider::login_url_with_pkce_and_nonce() const {
  if (config_.protocol == SSOProtocol::Saml2)
    return std::unexpected(configuration("PKCE and nonce are OIDC-only flows; SAML2 supports neither"));
  VERIDED_TRY(handler, oidc());
  Generated g;
  if (auto d = draw(g.state); !d) return std::unexpected(d.error());
  if (auto d = draw(g.verifier); !d) return std::unexpected(d.error());
  const std::string challenge = pkce_challenge_s256(g.verifier);
  if (auto d = draw(g.nonce); !d) return std::unexpected(d.error());
  VERIDED_TRY(url, (*handler)->authorization_url_with_pkce_and_nonce(g.state, challenge, g.nonce));
  // All three secrets leave g only after the URL was built. The caller keeps them until the
  // callback: the state and nonce to be compared, the verifier to be sent with the code.
  return UrlStateVerifierNonce{std::move(*url), std::exchange(g.state, {}), std::exchange(g.verifier, {}),
                               std::exchange(g.nonce, {})};
}

// Passes no nonce on either route. A state, when given, leads through handle_callback_with_state;
// without one, an OIDC callback goes straight to its tokens and no state is compared.
Result<SSOSession, SSOError> SSOProvider::handle_callback(std::string_view callback_data,
                                                          std::optional<std::string_view> expected_state) const {
  if (expected_state) return handle_callback_with_state(callback_data, *expected_state, std::nullopt);
  if (config_.protocol == SSOProtocol::Saml2) return handle_saml_callback(callback_data, std::nullopt);
  return handle_oidc_callback(callback_data, std::nullopt);
}

// SAML carries its state in RelayState and binds it through InResponseTo, both judged with
// the response; an OIDC callback is JSON whose "state" is checked before anything else.
Result<SSOSession, SSOError> SSOProvider::handle_callback_with_state(
    std::string_view callback_data, std::string_view expected_state,
    const std::optional<std::string>& expected_nonce) const {
  if (config_.protocol == SSOProtocol::Saml2) return handle_saml_callback(callback_data, expected_state);
  // A callback with the wrong state is turned away before its code or tokens are looked at.
  if (auto state = validate_callback_state(callback_data, expected_state); !state) return std::unexpected(state.error());
  return handle_oidc_callback(callback_data, expected_nonce);
}

Result<SSOSession, SSOError> SSOProvider::handle_oidc_callback(std::string_view callback_data,
                                                               const std::optional<std::string>& expected_nonce) const {
  VERIDED_TRY(handler, oidc());
  VERIDED_TRY(callback, parse_callback_data(callback_data));
  // A null pointer means the callback held a code. Redeeming it takes a network call, which this
  // path does not make, so it ends with an error that names the alternative.
  auto* tokens = std::get_if<OIDCTokenWire>(&*callback);
  if (tokens == nullptr)
    return std::unexpected(SSOError(
        SSOError::Kind::Authentication,
        "received an authorization code, but the synchronous callback path performs no token exchange; call "
        "handle_callback_async(...) (the 'sso-oidc-fetch' feature) to exchange it, or provide a pre-fetched token "
        "response."));
  // Same sequence as complete_login: verify, check the claims, map, build. A change to one belongs
  // in the other too.
  VERIDED_TRY(claims, verify_id_token(**handler, tokens->id_token));
  if (auto checked = check_id_token_claims(*claims, expected_nonce); !checked) return std::unexpected(checked.error());
  VERIDED_TRY(user, UserMapper(config_.provider_name, config_.attribute_mapping).map(claims_to_attributes(*claims)));
  return build_session(std::move(*user), *claims, *tokens);
}

Result<SSOSession, SSOError> SSOProvider::handle_saml_callback(std::string_view callback_data,
                                                               std::optional<std::string_view> expected_state) const {
  VERIDED_TRY(handler, saml());
  VERIDED_TRY(login, saml_handle_response(**handler, callback_data, expected_state));
  // The user is moved out while the assertion, a separate member, is only read, so both can come
  // from the same login result.
  return saml_build_session(std::move(login->user), login->assertion);
}

// Static, with self and the strings by value: the frame owns all it needs across suspensions, and
// self keeps alive the provider that the raw handler and discovery pointers lead into.
async::Task<Result<SSOSession, SSOError>> SSOProvider::handle_callback_async(std::shared_ptr<const SSOProvider> self,
                                                                            std::string callback_data,
                                                                            std::string expected_state,
                                                                            std::optional<std::string> expected_nonce,
                                                                            std::optional<std::string> code_verifier) {
  using Out = Result<SSOSession, SSOError>;
  if (self->config_.protocol == SSOProtocol::Saml2) co_return self->handle_saml_callback(callback_data, expected_state);
  if (auto state = validate_callback_state(callback_data, expected_state); !state)
    co_return Out(std::unexpected(state.error()));
  auto handler = self->oidc();
  if (!handler) co_return Out(std::unexpected(handler.error()));
  const OidcHandler* oidc = *handler;
  // The same duration is given to the token request and again to the completion, so it limits the
  // steps and not the login as a whole. With the default of 10 seconds, a slow login can take
  // longer than that.
  const std::chrono::milliseconds timeout = oidc->transport().exchange_timeout;
  auto callback = parse_callback_data(callback_data);
  if (!callback) co_return Out(std::unexpected(callback.error()));
  OIDCTokenWire tokens;
  if (auto* code = std::get_if<OidcCode>(&*callback)) {
    // Discovery is needed here only for the token endpoint, so a ready token response gets past
    // this point without it.
    auto discovery = oidc->loaded_discovery();
    if (!discovery) co_return Out(std::unexpected(discovery.error()));
    FormPairs pairs = authorization_code_pairs(self->config_, code->code, code_verifier);
    // The pairs hold their own copy of the code, so this one can go before the wait for the
    // network.
    core::secure_wipe(code->code);
    auto fetched = co_await request_tokens(oidc->transport(), timeout, (*discovery)->token_endpoint, std::move(pairs));
    if (!fetched) co_return Out(std::unexpected(fetched.error()));
    tokens = std::move(*fetched);
  } else {
    // A ready token response skips the exchange but still goes through the same verification below
    // as one fetched from the endpoint.
    tokens = std::move(std::get<OIDCTokenWire>(*callback));
  }
  co_return co_await complete_login(oidc, std::move(tokens), std::move(expected_nonce), timeout);
}

async::Task<Result<SSOSession, SSOError>> SSOProvider::refresh_session_async(std::shared_ptr<const SSOProvider> self,
                                                                            SSOSession session) {
  using Out = Result<SSOSession, SSOError>;
  if (self->config_.protocol == SSOProtocol::Saml2) co_return Out(std::unexpected(session_error(std::string(kSamlNoRefresh))));
  auto handler = self->oidc();
  if (!handler) co_return Out(std::unexpected(handler.error()));
  const OidcHandler* oidc = *handler;
  // Checked before discovery, so a session that cannot be refreshed gets that answer even when no
  // discovery document is installed.
  if (!session.refresh_token) co_return Out(std::unexpected(session_error(std::string(kNoRefreshToken))));
  auto discovery = oidc->loaded_discovery();
  if (!discovery) co_return Out(std::unexpected(discovery.error()));
  const std::chrono::milliseconds timeout = oidc->transport().exchange_timeout;
  FormPairs pairs = refresh_pairs(self->config_, *session.refresh_token);
  auto fetched = co_await request_tokens(oidc->transport(), timeout, (*discovery)->token_endpoint, std::move(pairs));
  if (!fetched) co_return Out(std::unexpected(fetched.error()));
  OIDCTokenWire tokens = std::move(*fetched);
  // A refresh response may leave the refresh token out (RFC 6749, section 6).
  if (!tokens.refresh_token) tokens.refresh_token = session.refresh_token;
  // A new ID token is verified in full and the session is rebuilt from its claims. No nonce is
  // expected, because a refresh has no authorization request that could have set one.
  if (!tokens.id_token.empty()) co_return co_await complete_login(oidc, std::move(tokens), std::nullopt, timeout);
  // Without a new ID token there are no claims to map, so the user, the old ID token and the IdP
  // session id are carried over and only the token fields and the expiry change.
  SSOSession renewed = session;
  renewed.token = tokens.access_token;
  // No exp claim is at hand here, so a missing or unrepresentable expires_in falls straight back
  // to one hour.
  renewed.expires_at = expiry_from_now(tokens.expires_in).value_or(utc_now() + std::chrono::hours(1));
  renewed.refresh_token = tokens.refresh_token;
  co_return renewed;
}

// A local check that asks the provider nothing, so a session revoked there still passes until it
// expires. The comparison is strict: at the very instant of expires_at the session is no longer
// valid.
bool SSOProvider::validate_session(const SSOSession& session) const {
  return utc_now() < session.expires_at && !session.token.empty() && !session.user.user_id.empty();
}

Result<SSOSession, SSOError> SSOProvider::refresh_session(const SSOSession& session) const {
  // This method has no success path; the two checks only let a caller learn the more specific
  // reason first.
  if (config_.protocol == SSOProtocol::Saml2) return std::unexpected(session_error(std::string(kSamlNoRefresh)));
  if (!session.refresh_token) return std::unexpected(session_error(std::string(kNoRefreshToken)));
  return std::unexpected(session_error(
      "synchronous refresh_session cannot perform the refresh_token grant: it requires a live call to the IdP token "
      "endpoint. Call refresh_session_async(...) (the 'sso-oidc-fetch' feature) for a real token-endpoint refresh. "
      "This path never fabricates a refreshed session by extending the local expiry."));
}

std::optional<std::string> SSOProvider::logout_url(const SSOSession& session) const {
  if (config_.protocol == SSOProtocol::Saml2) {
    if (!saml_ || !config_.metadata_url) return std::nullopt;
    return fmt::format("{}?SAMLRequest={}&RelayState=logout", *config_.metadata_url, percent_encode(session.user.user_id));
  }
  // Without an ID token there is no logout URL. An error of the handler, such as discovery not
  // being loaded, is also reduced to an empty result, so callers cannot tell it from an IdP
  // without an end-session endpoint.
  if (!oidc_ || !session.id_token) return std::nullopt;
  auto url = oidc_->logout_url(*session.id_token);
  if (!url) return std::nullopt;
  return std::move(*url);
}

Result<std::string, SSOError> SSOProvider::saml_metadata() const {
  if (config_.protocol == SSOProtocol::Oidc)
    return std::unexpected(configuration("SP metadata is a SAML 2.0 concept; this provider is configured for OIDC"));
  VERIDED_TRY(handler, saml());
  return (*handler)->metadata_xml();
}

// On a SAML provider this does nothing and still reports success, so the result does not show that
// a document was installed. Neither this nor the two setters below takes a lock; no login may be
// using the handler meanwhile.
Result<void, SSOError> SSOProvider::set_oidc_discovery(OidcDiscovery discovery) {
  if (!oidc_) return {};
  return oidc_->set_discovery(std::move(discovery));
}

void SSOProvider::set_oidc_jwks(auth::JwkSet jwks) {
  if (oidc_) oidc_->set_jwks(std::move(jwks));
}

// Replaces the whole transport, including the time-out the handler took from the configuration. A
// transport that leaves exchange_timeout alone brings back the default of 10000 ms.
void SSOProvider::set_oidc_transport(OidcTransport transport) {
  if (oidc_) oidc_->set_transport(std::move(transport));
}

}  // namespace verided::enterprise::sso
