/*
 * Builds the login and logout URLs that send the browser to the identity provider, and holds the
 * handler state behind them: the accepted discovery document, the key-set cache slot and the
 * replaceable client builder and clock. set_discovery has to succeed first, since the URL builders
 * take their endpoints from that document and otherwise return a Configuration error. The PKCE and
 * nonce variants extend the plain authorization URL, so its parameters are assembled in one place.
 */
#include "enterprise/sso/oidc.hpp"

#include "core/result_try.hpp"
#include "enterprise/sso/internal/sso_errors.hpp"

#include <fmt/format.h>

#include "core/secure_wipe.hpp"
#include "identity/oauth2_client.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

constexpr std::string_view kOidcTarget = "verided_enterprise::sso::oidc";

std::string scope_text(const std::vector<std::string>& scopes) {
  if (scopes.empty()) return "openid profile email";
  return fmt::format("{}", fmt::join(scopes, " "));
}

}  // namespace

Result<http::HttpClient, http::HttpError> OidcTransport::build(http::HttpClientConfig config) const {
  // An injected builder replaces the real client entirely; the configuration is moved into
  // whichever one runs.
  if (build_client) return build_client(std::move(config));
  return http::HttpClient::build(std::move(config));
}

std::chrono::steady_clock::time_point OidcTransport::now() const {
  return monotonic_now ? monotonic_now() : std::chrono::steady_clock::now();
}

// Returns a copy made under the lock, so the caller can go on using the entry after a later
// store().
std::optional<JwksCache::Entry> JwksCache::load() const {
  std::lock_guard lock(mu_);
  return slot_;
}

void JwksCache::store(Entry entry) {
  std::lock_guard lock(mu_);
  slot_ = std::move(entry);
}

Result<void, SSOError> OidcHandler::set_discovery(OidcDiscovery discovery) {
  // The issuers are compared as exact text, so even a trailing slash makes them differ, and with
  // no configured issuer every document is refused. A refusal leaves an earlier document in place.
  if (!config_.issuer || discovery.issuer != *config_.issuer)
    return std::unexpected(configuration(fmt::format("the discovery document's issuer '{}' is not the configured issuer '{}'",
                                                     discovery.issuer, config_.issuer.value_or(""))));
  discovery_ = std::move(discovery);
  return {};
}

Result<const OidcDiscovery*, SSOError> OidcHandler::loaded_discovery() const {
  if (!discovery_) return std::unexpected(SSOError(SSOError::Kind::Configuration, std::string(kDiscoveryNotLoaded)));
  // Points into the handler's own slot: it is valid only while the handler lives, and a later
  // set_discovery changes what it shows.
  return &*discovery_;
}

Result<std::string, SSOError> OidcHandler::authorization_url(std::string_view state) const {
  VERIDED_TRY(discovery, loaded_discovery());
  // Each value is percent-encoded, so an "&" or "=" in the state cannot start another parameter;
  // the endpoint itself is inserted as it stands.
  std::string url = fmt::format("{}?response_type=code&client_id={}&redirect_uri={}&scope={}&state={}",
                                (*discovery)->authorization_endpoint, percent_encode(config_.client_id),
                                percent_encode(config_.redirect_uri), percent_encode(scope_text(config_.scopes)),
                                percent_encode(state));
  observability::emit(observability::Level::Debug, kOidcTarget, "generated OIDC authorization URL",
                      {{"provider", config_.provider_name}});
  return url;
}

Result<std::string, SSOError> OidcHandler::authorization_url_with_pkce(std::string_view state,
                                                                       std::string_view challenge) const {
  VERIDED_TRY(url, authorization_url(state));
  // A plain "&" suffices because the base URL already has its query. The method is fixed to S256,
  // so the challenge must come from pkce_challenge_s256, not be the bare verifier.
  return fmt::format("{}&code_challenge={}&code_challenge_method=S256", *url, percent_encode(challenge));
}

Result<std::string, SSOError> OidcHandler::authorization_url_with_nonce(std::string_view state,
                                                                        std::string_view nonce) const {
  VERIDED_TRY(url, authorization_url(state));
  return fmt::format("{}&nonce={}", *url, percent_encode(nonce));
}

Result<std::string, SSOError> OidcHandler::authorization_url_with_pkce_and_nonce(std::string_view state,
                                                                                 std::string_view challenge,
                                                                                 std::string_view nonce) const {
  VERIDED_TRY(url, authorization_url_with_pkce(state, challenge));
  return fmt::format("{}&nonce={}", *url, percent_encode(nonce));
}

Result<std::optional<std::string>, SSOError> OidcHandler::logout_url(std::string_view id_token) const {
  VERIDED_TRY(discovery, loaded_discovery());
  // A provider without a logout endpoint is a success holding nothing, distinct from the error for
  // a missing discovery document.
  if (!(*discovery)->end_session_endpoint) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("{}?id_token_hint={}&post_logout_redirect_uri={}",
                                                *(*discovery)->end_session_endpoint, percent_encode(id_token),
                                                percent_encode(config_.redirect_uri)));
}

Result<std::string, SSOError> generate_random_token() {
  auto token = identity::oauth2::random_urlsafe_token(32);
  if (!token) return std::unexpected(SSOError(SSOError::Kind::Configuration, token.error().message));
  return std::move(*token);
}

std::string pkce_challenge_s256(std::string_view verifier) { return identity::oauth2::pkce_s256_challenge(verifier); }

// Works byte by byte with upper-case hex: a space becomes %20, not "+", and a two-byte "é" (C3 A9)
// becomes %C3%A9.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative where char is signed, and c
    // >> 4 would index before the start of kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace verided::enterprise::sso
