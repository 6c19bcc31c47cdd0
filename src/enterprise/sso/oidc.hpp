// The OpenID Connect handler of a provider: the installed discovery document and key set,
// the cache of the last downloaded key set, and the front half of a login: authorization
// and logout URLs, random tokens for state, nonce and PKCE verifier, the S256 challenge and
// the percent-encoding of URL components. URL building reads the handler only; the cache
// has its own lock; the setters are the owning provider's, under exclusive access.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/sso/sso_types.hpp"
#include "http/client_config.hpp"
#include "http/http_client.hpp"

namespace verided::enterprise::sso {

struct OidcDiscovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> userinfo_endpoint;
  std::string jwks_uri;
  std::optional<std::string> end_session_endpoint;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> id_token_signing_alg_values_supported;
};

// Every exchange with the identity provider is bounded by these (the time-out unless the
// configuration sets its own).
inline constexpr std::chrono::milliseconds kExchangeTimeout{10000};
inline constexpr std::size_t kResponseBodyCap = 1048576;

// How the handler reaches the network: production builds its clients from the
// configurations given here and times on the steady clock. C++ tests replace the client
// builder (to reach a local fake under the same guard), the time-out and the clock; nothing
// else sets them.
struct OidcTransport {
  std::function<Result<http::HttpClient, http::HttpError>(http::HttpClientConfig)> build_client;
  std::chrono::milliseconds exchange_timeout = kExchangeTimeout;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;

  Result<http::HttpClient, http::HttpError> build(http::HttpClientConfig config) const;
  std::chrono::steady_clock::time_point now() const;
};

// The last downloaded key set and the steady-clock instant of its download.
class JwksCache {
 public:
  struct Entry {
    std::shared_ptr<const auth::JwkSet> keys;
    std::chrono::steady_clock::time_point fetched_at;
  };
  std::optional<Entry> load() const;
  void store(Entry entry);

 private:
  mutable std::mutex mu_;
  std::optional<Entry> slot_;
};

class OidcHandler {
 public:
  explicit OidcHandler(SSOConfig config) : config_(std::move(config)) {
    transport_.exchange_timeout = config_.exchange_timeout;
  }

  const SSOConfig& config() const { return config_; }
  const std::optional<OidcDiscovery>& discovery() const { return discovery_; }
  const std::shared_ptr<const auth::JwkSet>& installed_jwks() const { return jwks_; }
  JwksCache& jwks_cache() const { return cache_; }
  const OidcTransport& transport() const { return transport_; }

  // Installs the provider's discovery document. Its `issuer` must be identical to the
  // configured one (OpenID Connect Discovery requires it): a document of another issuer is
  // refused and the one installed before stays.
  Result<void, SSOError> set_discovery(OidcDiscovery discovery);
  void set_jwks(auth::JwkSet jwks) { jwks_ = std::make_shared<const auth::JwkSet>(std::move(jwks)); }
  void set_transport(OidcTransport transport) { transport_ = std::move(transport); }

  Result<std::string, SSOError> authorization_url(std::string_view state) const;
  Result<std::string, SSOError> authorization_url_with_pkce(std::string_view state, std::string_view challenge) const;
  Result<std::string, SSOError> authorization_url_with_nonce(std::string_view state, std::string_view nonce) const;
  Result<std::string, SSOError> authorization_url_with_pkce_and_nonce(std::string_view state,
                                                                      std::string_view challenge,
                                                                      std::string_view nonce) const;
  // The RP-initiated logout URL; none when the IdP has no end-session endpoint.
  Result<std::optional<std::string>, SSOError> logout_url(std::string_view id_token) const;

  // The discovery document, or the not-loaded refusal.
  Result<const OidcDiscovery*, SSOError> loaded_discovery() const;

 private:
  SSOConfig config_;
  std::optional<OidcDiscovery> discovery_;
  std::shared_ptr<const auth::JwkSet> jwks_;
  mutable JwksCache cache_;
  OidcTransport transport_;
};

inline constexpr std::string_view kDiscoveryNotLoaded =
    "OIDC discovery document not loaded; call set_discovery() or fetch_discovery()";

// 32 bytes of the operating system's random source as unpadded base64url (43 characters);
// a failing source is an error of the operation.
Result<std::string, SSOError> generate_random_token();
std::string pkce_challenge_s256(std::string_view verifier);
// RFC 3986 unreserved bytes copied, every other byte "%XX" in upper-case hex.
std::string percent_encode(std::string_view text);

}  // namespace verided::enterprise::sso
