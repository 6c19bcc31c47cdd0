// Replay protection for challenge-response: the nonce tracker accepts each 32-byte nonce
// once and refuses it as a replay until it has aged out; a challenge hands a verifier a
// fresh random nonce with its issue time. The tracker is shared between threads; its clock
// can be supplied for tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "vrix/error.hpp"

namespace verided::vrix {

using Nonce = std::array<std::uint8_t, 32>;

class NonceTracker {
 public:
  static constexpr std::size_t kCapacity = 100000;
  // Expired entries are dropped on every this many calls, and whenever the map is full.
  static constexpr std::uint64_t kPruneEvery = 100;

  explicit NonceTracker(std::uint64_t max_age_secs, core::WallClock clock = core::system_wall_clock(),
                        std::size_t capacity = kCapacity);

  // Nothing when the nonce is new and now recorded; NonceReplay for a nonce already held;
  // StoreError "nonce tracker at maximum capacity (N)" when the map is still full after
  // dropping the expired entries, or naming the lock a failed holder left poisoned.
  Result<void, VrixError> check_and_record(const Nonce& nonce);
  // Drops every nonce that has reached the maximum age; does nothing while the lock is
  // poisoned.
  void cleanup();
  // 0 once the map's lock is poisoned.
  std::size_t len() const;

 private:
  using SeenMap = std::map<Nonce, core::UtcNanos>;
  core::UtcNanos now() const;
  // Drops every entry at least the maximum age old; the caller holds the map's lock.
  void prune_locked(SeenMap& seen, core::UtcNanos now) const;

  std::chrono::seconds max_age_;
  core::WallClock clock_;
  std::size_t capacity_;
  core::PoisonMutex<std::uint64_t> calls_;
  mutable core::PoisonMutex<SeenMap> seen_;
};

// A nonce handed in as hex text: "invalid hex: " + the decoder's reason, or "nonce must be
// 32 bytes, got N".
Result<Nonce, std::string> nonce_from_hex(std::string_view text);

struct Challenge {
  std::string verifier_id;
  Nonce nonce{};
  core::UtcNanos created_at{};
};

// A fresh nonce from the operating system's random source; Internal when that source fails.
Result<Challenge, VrixError> create_challenge(std::string verifier_id,
                                              const core::WallClock& clock = core::system_wall_clock());

}  // namespace verided::vrix
