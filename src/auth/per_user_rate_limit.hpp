// PerUserRateLimiter: fixed-window request counts per key (a verified subject, or the one
// shared "anonymous" key), each key's state one packed 64-bit word (upper half: the UNIX
// second its window began; lower half: the requests counted in it) updated by
// compare-and-swap, so that requests of one key never wait on each other. AuthRateLimitConfig
// holds the budgets the server's per-user layer applies.
//
// Thread-safe: `check` may run from any number of threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sharded_map.hpp"

namespace verided::auth {

struct AuthRateLimitConfig {
  std::uint64_t max_tracked_keys = 10000;
  std::uint32_t authenticated_rpm = 1000;
  std::uint32_t anonymous_rpm = 60;
  std::uint32_t burst_size = 50;
  std::uint32_t retry_after_secs = 60;

  // 0 is raised to 1: a refusal always asks the client to wait.
  static AuthRateLimitConfig make(std::uint64_t max_tracked_keys, std::uint32_t authenticated_rpm,
                                  std::uint32_t anonymous_rpm, std::uint32_t burst_size,
                                  std::uint32_t retry_after_secs);
};

struct RateLimitDecision {
  std::uint64_t limit = 0;
  std::uint64_t remaining = 0;
  std::uint64_t reset = 0;  // absolute UNIX second at which the key's window ends
  bool allowed = false;
};

class PerUserRateLimiter {
 public:
  explicit PerUserRateLimiter(std::uint64_t max_tracked_keys = 10000) : max_tracked_keys_(max_tracked_keys) {}

  // Counts one request of `key` (refused ones too) in its window of `window_secs`.
  RateLimitDecision check(std::string_view key, std::uint64_t limit, std::uint64_t window_secs);
  // The same at a given UNIX second.
  RateLimitDecision check_at(std::string_view key, std::uint64_t limit, std::uint64_t window_secs,
                             std::uint64_t now);

  std::uint64_t tracked_keys() const { return tracked_.load(); }

 private:
  struct Word {
    Word() = default;
    Word(const Word& other) : state(other.state.load()) {}
    // Changed under the shard's read lock: the word's own atomicity orders its users.
    mutable std::atomic<std::uint64_t> state{0};
  };

  void sweep(std::uint64_t window_secs, std::uint64_t now);

  std::uint64_t max_tracked_keys_;
  core::ShardedMap<Word> keys_;
  std::atomic<std::uint64_t> tracked_{0};
};

}  // namespace verided::auth
