// QueryEngine: execution statistics per exact query text, reported by the calling code,
// with the queries whose average exceeds a slow-query threshold. At most 4096 distinct
// texts are tracked; a new text beyond that is dropped without notice until `clear`.
//
// Thread safety: every member may be called from any thread. The statistics live in a
// sharded map (one reader-writer lock per shard); counts and snapshots visit the shards
// one at a time, so they are not one atomic picture while writers run.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/sharded_map.hpp"
#include "vantor/express/fabric_guard.hpp"

namespace verided::vantor::express {

class QueryEngine {
 public:
  static constexpr std::size_t kMaxTrackedQueries = 4096;

  explicit QueryEngine(std::chrono::nanoseconds slow_threshold) : slow_threshold_(slow_threshold) {}

  // Adds one execution of `query`; a new text is dropped once 4096 are tracked.
  void record(std::string_view query, std::chrono::nanoseconds duration);
  // Every tracked text, most executed first (ties in the map's order).
  std::vector<QueryStatsEntry> stats_by_count() const;
  // The texts whose average is strictly above the threshold, slowest first.
  std::vector<QueryStatsEntry> slow_queries() const;
  void clear() { queries_.clear(); }
  std::size_t query_count() const { return queries_.size(); }
  std::chrono::nanoseconds slow_threshold() const { return slow_threshold_; }

 private:
  std::chrono::nanoseconds slow_threshold_;
  core::ShardedMap<QueryStats> queries_;
};

}  // namespace verided::vantor::express
