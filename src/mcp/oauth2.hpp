// OAuth2Client: the MCP library's OAuth 2.1 client for the authorization-code flow with PKCE
// (RFC 7636, S256), token refresh (RFC 6749 section 6) and revocation (RFC 7009), with a token
// store under caller-chosen keys that refreshes a cached token about to expire.
//
// Every request is bounded by kOAuth2RequestTimeout in total, so a hung endpoint fails with a
// transport error instead of holding its caller. Concurrent get_valid_token calls for one key
// refresh once: the others wait and return the record the first one stored, so a rotating
// refresh token is never spent twice.
//
// Every endpoint must be https on a public host; `allow_insecure_localhost` admits plain http
// to a loopback host for tests only, and says so in a warning. Requests go through a client
// with the egress guard. The client secret and PKCE verifiers are held as SecretText, wiped
// when released. The client is read-only after construction and may be shared; only the
// token store changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "core/secure_wipe.hpp"
#include "http/http_client.hpp"

namespace verided::mcp {

// The total time one token, refresh or revocation request may take.
inline constexpr std::chrono::milliseconds kOAuth2RequestTimeout{30000};

class OAuth2Error {
 public:
  enum class Kind {
    InvalidEndpoint,
    InsecureScheme,
    MissingField,
    TokenEndpointRejected,
    StateMismatch,
    Transport,
    MalformedTokenResponse,
    IssuerMismatch,
    IssuerMissing,
    UnexpectedIssuer,
  };
  OAuth2Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}  // NOLINT

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string to_string() const;

 private:
  Kind kind_;
  std::string text_;
};

struct OAuth2TokenResponse {
  std::string access_token;
  std::string token_type = "Bearer";
  std::uint64_t expires_in = 3600;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> id_token;
  std::uint64_t expires_at = 0;  // seconds since 1970

  bool is_expired(std::uint64_t skew_secs = 60) const;
  // Every copy overwrites its tokens with zeros when it goes.
  ~OAuth2TokenResponse() {
    core::secure_wipe(access_token);
    if (refresh_token) core::secure_wipe(*refresh_token);
  }
};

// The token response a successful token endpoint answers, read strictly (a member named twice
// or of the wrong type is malformed); `now` fixes `expires_at`.
Result<OAuth2TokenResponse, OAuth2Error> read_token_response(std::string_view body, std::uint64_t now);
// The token a token endpoint's answer grants: refused with TokenEndpointRejected (naming the
// status and the body's `error` code) unless the status is 2xx, and with a bare
// MalformedTokenResponse unless the body reads as above; `now` fixes `expires_at`.
Result<OAuth2TokenResponse, OAuth2Error> token_from_response(const http::Response& response, std::uint64_t now);

struct OAuth2AuthRequest {
  std::string authorization_url;
  core::SecretText verifier;
  std::string state;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual async::Task<Result<void, OAuth2Error>> put(std::string key, OAuth2TokenResponse token) = 0;
  virtual async::Task<Result<std::optional<OAuth2TokenResponse>, OAuth2Error>> get(std::string key) = 0;
  virtual async::Task<Result<void, OAuth2Error>> remove(std::string key) = 0;
};

// Tokens in memory; the lock is held only inside one operation. Never fails.
class InMemoryTokenStore final : public TokenStore {
 public:
  async::Task<Result<void, OAuth2Error>> put(std::string key, OAuth2TokenResponse token) override;
  async::Task<Result<std::optional<OAuth2TokenResponse>, OAuth2Error>> get(std::string key) override;
  async::Task<Result<void, OAuth2Error>> remove(std::string key) override;

 private:
  std::mutex mu_;
  std::unordered_map<std::string, OAuth2TokenResponse> tokens_;
};

struct OAuth2ClientConfig {
  std::string client_id;
  std::string token_endpoint;
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> redirect_uri;
  std::optional<core::SecretText> client_secret;
  std::vector<std::string> scopes;
  bool allow_insecure_localhost = false;
  // The total time of one request to the token or revocation endpoint.
  std::chrono::milliseconds request_timeout = kOAuth2RequestTimeout;
};

// Nothing when `url` may serve as an endpoint: https on a public host, or http on a loopback
// host when `allow_insecure_localhost` is set.
Result<void, OAuth2Error> check_oauth2_endpoint(std::string_view url, bool allow_insecure_localhost);

// Succeeds when the two states are equal; the bytes are compared in constant time.
Result<void, OAuth2Error> verify_state(std::string_view expected, std::string_view actual);

class OAuth2Client {
 public:
  static Result<std::shared_ptr<OAuth2Client>, OAuth2Error> create(OAuth2ClientConfig config);

  Result<OAuth2AuthRequest, OAuth2Error> build_authorization_request() const;
  async::Task<Result<OAuth2TokenResponse, OAuth2Error>> redeem_authorization_code(std::string code,
                                                                                  core::SecretText verifier);
  async::Task<Result<OAuth2TokenResponse, OAuth2Error>> refresh_token(std::string refresh_token);
  // Drops the token from every cache entry of a key this client cached or read (a revoked
  // access token is refreshed on the next get_valid_token when its entry can be; an entry
  // with nothing left is removed), then asks the server to revoke it.
  async::Task<Result<void, OAuth2Error>> revoke_token(std::string revocation_endpoint, std::string token,
                                                      std::string token_type_hint);
  async::Task<Result<void, OAuth2Error>> cache_token(std::string key, OAuth2TokenResponse token);
  async::Task<Result<OAuth2TokenResponse, OAuth2Error>> get_valid_token(std::string key);

  const std::string& client_id() const { return config_.client_id; }
  // Another store in place of the in-memory one.
  void set_token_store(std::shared_ptr<TokenStore> store) { store_ = std::move(store); }
  // Replaces the client secret; the old one is wiped.
  void set_client_secret(std::optional<core::SecretText> secret) { config_.client_secret = std::move(secret); }

  OAuth2Client(OAuth2ClientConfig config, http::HttpClient client);

 private:
  using FormFields = std::vector<std::pair<std::string, std::string>>;
  void add_client_secret(FormFields& fields) const;
  async::Task<Result<http::Response, OAuth2Error>> post_form(std::string endpoint, FormFields fields);
  async::Task<Result<OAuth2TokenResponse, OAuth2Error>> token_request(FormFields fields);
  async::Task<Result<OAuth2TokenResponse, OAuth2Error>> cached_token(const std::string& key);
  async::Task<Result<OAuth2TokenResponse, OAuth2Error>> refresh_cached(std::string key, OAuth2TokenResponse token);
  std::shared_ptr<async::AsyncMutex> refresh_gate(const std::string& key);
  void remember_key(const std::string& key);
  std::vector<std::string> remembered_keys();
  async::Task<Result<void, OAuth2Error>> forget_cached(std::string_view token);

  OAuth2ClientConfig config_;
  http::HttpClient client_;
  std::shared_ptr<TokenStore> store_;
  std::mutex gates_mu_;
  std::unordered_map<std::string, std::shared_ptr<async::AsyncMutex>> refresh_gates_;  // one per key, kept
  std::unordered_set<std::string> cached_keys_;  // under gates_mu_: the keys revoke_token looks through
};

}  // namespace verided::mcp
