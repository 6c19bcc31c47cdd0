// The engine's row cache, created at connect when the configuration enables the query
// cache: QueryCache (capacity, hit, miss and eviction counters, a concurrent table of
// entries, time-to-live). The cache backend beside it is vantor/cache/in_memory.hpp.
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/sharded_map.hpp"

namespace verided::vantor::connection {

struct CachedRows {
  std::string payload;
  std::chrono::steady_clock::time_point stored;
};

class QueryCache {
 public:
  QueryCache(std::chrono::seconds ttl, std::uint64_t capacity) : ttl_(ttl), capacity_(capacity) {}
  std::chrono::seconds ttl() const { return ttl_; }
  std::uint64_t capacity() const { return capacity_; }
  std::atomic<std::uint64_t> hits{0}, misses{0}, evictions{0};
  core::ShardedMap<CachedRows> entries;

 private:
  const std::chrono::seconds ttl_;
  const std::uint64_t capacity_;
};

}  // namespace verided::vantor::connection
