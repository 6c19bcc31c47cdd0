// What the data fabric puts in front of the express writes: the integrity state (closed
// flag and refusal counters) with the write guard that refuses writes after close and
// writes without a body, and the per-query statistics with the slow-query selection.
//
// Thread safety: the guard and the counters are lock-free atomics; the tracker is a
// sharded map, read shard by shard. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::express {

struct IntegrityState {
  std::atomic<std::uint64_t> null_body_writes{0};
  std::atomic<std::uint64_t> second_counter{0};
  std::atomic<std::uint64_t> writes_after_close{0};
  std::atomic<bool> closed{false};
};

struct WriteRequest {
  std::string_view operation;
  std::string_view model;
  const core::ValueMap* body = nullptr;
};

// A closed fabric refuses every write; a write other than a delete needs a body.
Result<void, VantorError> check_write_allowed(IntegrityState& state, const WriteRequest& request);

struct QueryStats {
  std::uint64_t execution_count = 0;
  std::chrono::nanoseconds total_duration{0};
  std::chrono::nanoseconds avg_duration{0};
  std::chrono::system_clock::time_point last_executed{};
};

// Folds one execution into a query's figures: the count and total grow, the average is the
// total over the count (the divisor capped at 4,294,967,295), the last execution is `now`.
void add_sample(QueryStats& stats, std::chrono::nanoseconds duration, std::chrono::system_clock::time_point now);

using QueryStatsEntry = std::pair<std::string, QueryStats>;
// Every entry of a statistics map, most executed first (a stable sort of the map's order).
std::vector<QueryStatsEntry> stats_by_count(const core::ShardedMap<QueryStats>& map);
// The entries whose average is strictly above `threshold`, in the map's order.
std::vector<QueryStatsEntry> slower_than(const core::ShardedMap<QueryStats>& map, std::chrono::nanoseconds threshold);

class QueryTracker {
 public:
  explicit QueryTracker(std::chrono::milliseconds slow_threshold = std::chrono::milliseconds(1000))
      : slow_threshold_(slow_threshold) {}

  void record_query(std::string_view key, std::chrono::nanoseconds duration);
  // Every query with its figures, most executed first.
  std::vector<std::pair<std::string, QueryStats>> stats() const;
  // The queries whose average is strictly above the threshold.
  std::vector<std::pair<std::string, QueryStats>> select_slow() const;
  std::chrono::milliseconds slow_threshold() const { return slow_threshold_; }

 private:
  std::chrono::milliseconds slow_threshold_;
  core::ShardedMap<QueryStats> queries_;
};

}  // namespace verided::vantor::express
