// The token-minting credential strategies' common part: the token a mint returns, the
// cache that keeps the last one, and `apply` over it. A strategy reuses its cached token
// while more than 60 seconds of its life remain and otherwise mints once, holding the
// cache's lock across the whole mint (network round trips included), so that one strategy
// never has two mints in flight and callers queued behind a mint reuse its token. A failed
// mint leaves the cache as it was; the next `apply` tries again.
//
// Tokens are held as SecretText and wiped when replaced or released. Strategies are shared
// by reference count between a deployment and every request in flight; any thread.
#pragma once

#include <chrono>
#include <optional>

#include "async/async_mutex.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "core/time.hpp"
#include "http/http_client.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/credential_error.hpp"

namespace verided::pellix::llm {

using WallTime = std::chrono::system_clock::time_point;

// What a mint returns: the access token and the wall-clock instant it stops being valid.
struct MintedToken {
  core::SecretText access_token;
  WallTime expires_at;
};

// A token is reused only while it has strictly more than this left.
inline constexpr std::chrono::seconds kTokenReuseMargin{60};

// Every token request ends within this, every hop and the body included: a token endpoint
// that never answers must not hold the strategy's lock (and every request of the
// deployment queued behind it) for ever.
inline constexpr std::chrono::milliseconds kTokenRequestTimeout{30'000};

// What a token strategy sends its requests with and reads the time from. Production
// strategies build the client with the builder their kind prescribes; C++ tests hand in one
// built from that same builder that reaches a local server.
struct TokenTransport {
  http::HttpClient client;
  core::WallClock clock = core::system_wall_clock();
  std::chrono::milliseconds request_timeout = kTokenRequestTimeout;
};

class TokenStrategy : public AuthStrategy {
 public:
  explicit TokenStrategy(TokenTransport transport) : transport_(std::move(transport)) {}

  // Appends "Authorization: Bearer <token>", minting first when no cached token has more
  // than 60 seconds left. Fails with the mint's error, unchanged.
  async::Task<Result<http::Request, CredentialError>> apply(http::Request request) const override;
  // Makes the next apply mint: a cached token keeps its text but expires at the Unix epoch.
  async::Task<Result<void, CredentialError>> invalidate() const override;

  // The wall clock's reading.
  WallTime now() const { return transport_.clock(); }
  const TokenTransport& transport() const { return transport_; }

 protected:
  // Obtains a fresh token. Called by apply only, with the cache's lock held, at most once
  // per call.
  virtual async::Task<Result<MintedToken, CredentialError>> mint() const = 0;

 private:
  TokenTransport transport_;
  mutable async::AsyncMutex mutex_;
  // Guarded by mutex_.
  mutable std::optional<core::SecretText> token_;
  mutable WallTime expires_at_{};
};

}  // namespace verided::pellix::llm
