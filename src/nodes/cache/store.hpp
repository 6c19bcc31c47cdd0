// CacheStore: the one key-value cache of the process, created on first use and kept until
// the process ends. Entries carry an optional expiry on the monotonic clock and stay until
// read after it, overwritten or invalidated: there is no size limit and no sweeper. Each
// operation holds one shard's lock (a prefix scan one shard at a time); thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::cache {

using Clock = std::chrono::steady_clock;

struct CacheEntry {
  core::Value value;
  std::optional<Clock::time_point> expiry;  // none: never expires

  bool live_at(Clock::time_point now) const { return !expiry || now < *expiry; }
};

using CacheStore = core::ShardedMap<CacheEntry>;

CacheStore& cache_store();

// The expiry `ttl_secs` whole seconds after now, saturating at the clock's end.
Clock::time_point expiry_after(std::uint64_t ttl_secs);

// Copies of the keys that begin with the prefix (bytes), expired entries included.
std::vector<std::string> cache_keys_with_prefix(const CacheStore& store, std::string_view prefix);

void register_cache_get_node(workflow::NodeRegistry& registry);
void register_cache_set_node(workflow::NodeRegistry& registry);
void register_cache_invalidate_node(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::cache
