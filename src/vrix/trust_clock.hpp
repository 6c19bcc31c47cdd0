// The attested clock: a signing clock mints Ed25519-signed tokens for the current instant;
// any clock with the matching verifying key checks a token's signature, that its instant
// lies within the maximum age of the verifier's own time (past or future), and that its
// nonce was not accepted before. A clock may be shared by threads: minting reads only the
// keys, and the nonce tracker makes the freshness test and the recording one step.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/keys.hpp"
#include "vrix/nonce_tracker.hpp"

namespace verided::vrix {

struct TrustClockToken {
  core::UtcNanos instant{};
  Nonce nonce{};
  Signature signature;

  // The canonical JSON of {"instant": nine-digit RFC 3339 with "Z", "nonce": 64 hex digits}.
  Result<std::string, VrixError> signing_message() const;
};

class TrustClock {
 public:
  // A clock that mints and verifies.
  static TrustClock signing(KeyPair key, std::chrono::nanoseconds max_age,
                            core::WallClock clock = core::system_wall_clock());
  // A clock that only verifies.
  static TrustClock verifier(PublicKey verifying_key, std::chrono::nanoseconds max_age,
                             core::WallClock clock = core::system_wall_clock());

  // TrustClockUnverifiable on a verifier-only clock; Internal when the random source fails.
  Result<TrustClockToken, VrixError> mint() const;
  // The token's instant, or TrustClockUnverifiable naming the first failed check:
  // signature, staleness, future instant, nonce freshness.
  Result<core::UtcNanos, VrixError> verify(const TrustClockToken& token);

  const PublicKey& verifying_key() const { return verifying_key_; }

 private:
  TrustClock(std::optional<KeyPair> key, PublicKey verifying_key, std::chrono::nanoseconds max_age,
             core::WallClock clock);

  std::optional<KeyPair> key_;
  PublicKey verifying_key_;
  std::chrono::nanoseconds max_age_;
  core::WallClock clock_;
  NonceTracker nonces_;
};

}  // namespace verided::vrix
