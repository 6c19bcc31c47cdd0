/*
 * Issues and checks time tokens. mint fills a token with a random nonce and the current time, then
 * signs the text from signing_message; verify rebuilds that text from the token's own fields, so
 * both sides depend on identical canonical bytes. Verification tests the signature first, then the
 * age, and hands the nonce to the tracker last, so a token refused earlier leaves no nonce behind.
 */
#include "vrix/trust_clock.hpp"

#include "core/result_try.hpp"
#include "crypto/random.hpp"
#include "vrix/canonical.hpp"

namespace verided::vrix {

namespace {

VrixError clock_refusal(std::string text) { return errors::TrustClockUnverifiable{std::move(text)}; }

// A token is accepted while its instant lies within max_age either side of now, so its
// nonce is remembered for twice that, whole seconds rounded up.
std::uint64_t clock_nonce_age_secs(std::chrono::nanoseconds max_age) {
  // Taking the magnitude keeps the count non-negative before the unsigned cast. For 1.5 s this
  // rounds up to 2 and returns 4; rounding down would forget a nonce while its token could still
  // be accepted.
  const auto secs = std::chrono::ceil<std::chrono::seconds>(max_age < max_age.zero() ? -max_age : max_age);
  return static_cast<std::uint64_t>(secs.count()) * 2;
}

// Drops the fraction, for refusal texts only; a 30.4 s age against a 30 s maximum therefore reads
// "age 30s exceeds max 30s".
std::int64_t whole_seconds(core::WideNanos d) {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

Result<std::string, VrixError> TrustClockToken::signing_message() const {
  core::json::Json value(core::json::JsonObject{
      {"instant", core::iso8601_nanos_z(core::UtcTime::from(instant))},
      {"nonce", keys::to_hex(nonce)},
  });
  auto canonical = canonical::canonicalize(value);
  if (!canonical) return unexpected(clock_refusal("canonical encode: " + canonical.error().message()));
  return std::move(*canonical);
}

// clock_ copies the clock before nonces_ takes it by move. Members initialise in declaration
// order, so clock_ must stay declared ahead of nonces_.
TrustClock::TrustClock(std::optional<KeyPair> key, PublicKey verifying_key, std::chrono::nanoseconds max_age,
                       core::WallClock clock)
    : key_(std::move(key)),
      verifying_key_(verifying_key),
      max_age_(max_age),
      clock_(clock),
      nonces_(clock_nonce_age_secs(max_age), std::move(clock)) {}

TrustClock TrustClock::signing(KeyPair key, std::chrono::nanoseconds max_age, core::WallClock clock) {
  // Read before the key is moved into the constructor.
  const PublicKey verifying = key.public_key();
  return TrustClock(std::move(key), verifying, max_age, std::move(clock));
}

TrustClock TrustClock::verifier(PublicKey verifying_key, std::chrono::nanoseconds max_age, core::WallClock clock) {
  return TrustClock(std::nullopt, verifying_key, max_age, std::move(clock));
}

Result<TrustClockToken, VrixError> TrustClock::mint() const {
  if (!key_) return unexpected(clock_refusal("verifier-only clock cannot mint a token"));
  TrustClockToken token;
  if (auto filled = crypto::os_random(token.nonce); !filled) {
    return unexpected(VrixError(errors::Internal{filled.error().message}));
  }
  // The instant and nonce must both be set before signing_message, since the signature covers
  // exactly these two.
  token.instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  VERIDED_TRY(message, token.signing_message());
  token.signature = keys::sign_message(*key_, *message);
  return token;
}

Result<core::UtcNanos, VrixError> TrustClock::verify(const TrustClockToken& token) {
  VERIDED_TRY(message, token.signing_message());
  if (auto ok = keys::verify_signature(token.signature, verifying_key_, *message); !ok) {
    return unexpected(clock_refusal("signature check failed: " + ok.error().message()));
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  const auto age = now - token.instant;
  // Both bounds are inclusive: with a 30 s maximum, an instant exactly 30 s behind or ahead
  // passes.
  if (age > max_age_) {
    return unexpected(clock_refusal("token instant is stale: age " + std::to_string(whole_seconds(age)) +
                                    "s exceeds max " + std::to_string(whole_seconds(max_age_)) + "s"));
  }
  if (age < -max_age_) {
    return unexpected(
        clock_refusal("token instant is in the future: " + std::to_string(whole_seconds(-age)) + "s ahead of now"));
  }
  if (auto fresh = nonces_.check_and_record(token.nonce); !fresh) {
    return unexpected(clock_refusal("nonce freshness check failed: " + fresh.error().message()));
  }
  return token.instant;
}

}  // namespace verided::vrix
