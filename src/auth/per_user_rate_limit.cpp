/*
 * Counts requests per key in fixed windows and decides each one. A request first takes the read
 * path, where a compare-and-swap loop advances the key's packed word; only an absent key goes
 * through the upsert, and is then read again. When more keys are tracked than the maximum, the
 * request first sweeps out those whose window has ended.
 */
#include "auth/per_user_rate_limit.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "auth/jwt_claims.hpp"

namespace verided::auth {
namespace {

constexpr std::uint64_t kLow = 0xFFFFFFFFull;

// Only the low 32 bits of start survive the shift. Start 1000 with count 3 packs to 1000 * 2^32 +
// 3.
std::uint64_t pack(std::uint64_t start, std::uint64_t count) { return (start << 32) | (count & kLow); }

bool window_over(std::uint64_t state, std::uint64_t window_secs, std::uint64_t now) {
  const auto start = static_cast<std::uint32_t>(state >> 32);
  // Subtracting modulo 2^32 stays right when the seconds wrap: start 4294967286 and now
  // 4294967306, whose low half is 10, give 20. A clock that steps back slightly gives a huge
  // difference, so the window counts as over.
  const auto elapsed = static_cast<std::uint32_t>(static_cast<std::uint32_t>(now) - start);
  return elapsed >= window_secs;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

AuthRateLimitConfig AuthRateLimitConfig::make(std::uint64_t max_tracked_keys, std::uint32_t authenticated_rpm,
                                              std::uint32_t anonymous_rpm, std::uint32_t burst_size,
                                              std::uint32_t retry_after_secs) {
  return {max_tracked_keys, authenticated_rpm, anonymous_rpm, burst_size, retry_after_secs == 0 ? 1u : retry_after_secs};
}

RateLimitDecision PerUserRateLimiter::check(std::string_view key, std::uint64_t limit, std::uint64_t window_secs) {
  return check_at(key, limit, window_secs, now_unix_seconds());
}

RateLimitDecision PerUserRateLimiter::check_at(std::string_view key, std::uint64_t limit, std::uint64_t window_secs,
                                               std::uint64_t now) {
  if (tracked_.load() > max_tracked_keys_) sweep(window_secs, now);
  auto step = [&](const Word* word) -> std::optional<RateLimitDecision> {
    if (word == nullptr) return std::nullopt;
    std::uint64_t state = word->state.load();
    for (;;) {
      RateLimitDecision d;
      d.limit = limit;
      std::uint64_t next;
      if (window_over(state, window_secs, now)) {
        next = pack(now, 1);
        d.allowed = true;
        d.remaining = saturating_sub(limit, 1);
        d.reset = saturating_add(now, window_secs);
      } else {
        const std::uint64_t count = static_cast<std::uint32_t>((state & kLow) + 1);
        next = pack(state >> 32, count);
        // With limit 5 the fifth request is allowed with 0 remaining; the sixth is refused, yet
        // its count is still stored.
        d.allowed = count <= limit;
        d.remaining = saturating_sub(limit, count);
        d.reset = saturating_add(state >> 32, window_secs);
      }
      // On failure state is reloaded with the word's current value, so the decision is worked out
      // afresh and no concurrent count is overwritten.
      if (word->state.compare_exchange_weak(state, next)) return d;
    }
  };
  if (auto d = keys_.read(key, step)) return *d;
  // Two threads may both miss the key; the zero test keeps the second from restarting the window
  // and raising tracked_ again.
  keys_.upsert(key, [&](Word& word) {
    // A key seen for the first time starts its window now with nothing counted.
    if (word.state.load() == 0) {
      word.state.store(pack(now, 0));
      tracked_.fetch_add(1);
    }
    return 0;
  });
  if (auto d = keys_.read(key, step)) return *d;
  return check_at(key, limit, window_secs, now);  // swept in between: start afresh
}

// The calling request's window_secs is applied to every key. Unexpired keys stay, so the maximum
// triggers sweeping but is no hard cap.
void PerUserRateLimiter::sweep(std::uint64_t window_secs, std::uint64_t now) {
  std::vector<std::string> expired;
  auto scan = keys_.scan([&](const std::string& key, const Word& word) -> std::optional<std::string> {
    if (window_over(word.state.load(), window_secs, now)) return key;
    return std::nullopt;
  });
  while (auto key = scan.next()) expired.push_back(std::move(*key));
  for (const auto& key : expired) {
    // Tested again at erasure, since a request may have opened a new window after the scan.
    if (keys_.erase_if(key, [&](const Word& w) { return window_over(w.state.load(), window_secs, now); })) {
      tracked_.fetch_sub(1);
    }
  }
}

}  // namespace verided::auth
