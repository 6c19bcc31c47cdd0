/*
 * Holds the process-wide store that the cache nodes share, computes the expiry times kept in its
 * entries and collects keys by prefix.
 */
#include "nodes/cache/store.hpp"

namespace verided::nodes::cache {

CacheStore& cache_store() {
  // Never destroyed: nodes on other threads may still run while the process exits.
  static CacheStore* const store = new CacheStore();
  return *store;
}

Clock::time_point expiry_after(std::uint64_t ttl_secs) {
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  // The remaining room is in whole seconds, rounded down. If 1000 remain, 999 is added normally
  // and 1000 or more gives the clock's maximum, so neither the signed cast nor the sum overflows.
  if (ttl_secs >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(ttl_secs));
}

std::vector<std::string> cache_keys_with_prefix(const CacheStore& store, std::string_view prefix) {
  auto scan = store.scan([prefix](const std::string& key, const CacheEntry&) -> std::optional<std::string> {
    // An empty prefix matches every key.
    if (!key.starts_with(prefix)) return std::nullopt;
    return key;
  });
  std::vector<std::string> keys;
  while (auto key = scan.next()) keys.push_back(std::move(*key));
  return keys;
}

}  // namespace verided::nodes::cache
