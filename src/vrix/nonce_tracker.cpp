/*
 * Remembers the nonces it has accepted, each with the time it was recorded, and makes the
 * challenges that carry new ones. A check first bumps a call counter under that counter's own
 * lock, then looks up, prunes and inserts as one step under the map's lock, so two threads
 * offering the same nonce cannot both be accepted. The two locks are taken one after the other and
 * never held together.
 */
#include "vrix/nonce_tracker.hpp"

#include "core/digest.hpp"
#include "crypto/random.hpp"

namespace verided::vrix {

namespace {

core::UtcNanos nonce_clock_now(const core::WallClock& clock) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock());
}

}  // namespace

// The cap of 9223372036 seconds, about 292 years, is the longest age whose nanosecond count still
// fits in 64 bits, so the comparison in prune_locked cannot overflow.
NonceTracker::NonceTracker(std::uint64_t max_age_secs, core::WallClock clock, std::size_t capacity)
    : max_age_(static_cast<std::chrono::seconds::rep>(
          std::min<std::uint64_t>(max_age_secs, static_cast<std::uint64_t>(INT64_MAX / 1000000000)))),
      clock_(std::move(clock)),
      capacity_(capacity) {}

core::UtcNanos NonceTracker::now() const { return nonce_clock_now(clock_); }

void NonceTracker::prune_locked(SeenMap& seen, core::UtcNanos now) const {
  for (auto it = seen.begin(); it != seen.end();) {
    auto age = now - it->second;
    // After the clock has stepped back an entry can lie in the future; it counts as brand new and
    // is kept, unless the maximum age is zero.
    if (age < std::chrono::nanoseconds::zero()) age = std::chrono::nanoseconds::zero();
    if (age >= max_age_) {
      it = seen.erase(it);
    } else {
      ++it;
    }
  }
}

Result<void, VrixError> NonceTracker::check_and_record(const Nonce& nonce) {
  auto counted = calls_.with([](std::uint64_t& calls) { return ++calls % kPruneEvery == 0; });
  if (!counted) return unexpected(VrixError(errors::StoreError{"nonce counter lock poisoned"}));
  const bool prune_now = *counted;
  const core::UtcNanos at = now();
  auto recorded = seen_.with([&](SeenMap& seen) -> Result<void, VrixError> {
    if (prune_now) prune_locked(seen, at);
    // Being held is enough for a refusal: an entry past the maximum age still counts as a replay
    // until a prune has removed it.
    if (seen.contains(nonce)) return unexpected(VrixError(errors::NonceReplay{}));
    // A full map may still hold entries that have aged out since the last periodic prune:
    // drop them before refusing a fresh nonce.
    if (seen.size() >= capacity_) prune_locked(seen, at);
    if (seen.size() >= capacity_) {
      return unexpected(VrixError(
          errors::StoreError{"nonce tracker at maximum capacity (" + std::to_string(capacity_) + ")"}));
    }
    seen.emplace(nonce, at);
    return {};
  });
  // The outer result says whether the lock could be used, the inner one what the check decided.
  if (!recorded) return unexpected(VrixError(errors::StoreError{"nonce tracker lock poisoned"}));
  return *recorded;
}

void NonceTracker::cleanup() {
  const core::UtcNanos at = now();
  (void)seen_.with([&](SeenMap& seen) {
    prune_locked(seen, at);
    return 0;
  });
}

std::size_t NonceTracker::len() const {
  auto size = seen_.with([](SeenMap& seen) { return seen.size(); });
  return size ? *size : 0;
}

Result<Nonce, std::string> nonce_from_hex(std::string_view text) {
  auto bytes = core::hex_decode(text);
  if (!bytes) return unexpected("invalid hex: " + bytes.error());
  if (bytes->size() != Nonce{}.size()) return unexpected("nonce must be 32 bytes, got " + std::to_string(bytes->size()));
  Nonce out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Result<Challenge, VrixError> create_challenge(std::string verifier_id, const core::WallClock& clock) {
  Challenge out;
  out.verifier_id = std::move(verifier_id);
  if (auto filled = crypto::os_random(out.nonce); !filled) {
    return unexpected(VrixError(errors::Internal{filled.error().message}));
  }
  out.created_at = nonce_clock_now(clock);
  return out;
}

}  // namespace verided::vrix
