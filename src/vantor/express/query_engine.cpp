/*
 * Folds reported durations into the statistics kept for their exact text, updating in place first
 * and inserting only while there is room; both reports read that same map.
 */
#include "vantor/express/query_engine.hpp"

#include <algorithm>

namespace verided::vantor::express {

void QueryEngine::record(std::string_view query, std::chrono::nanoseconds duration) {
  const auto now = std::chrono::system_clock::now();
  const bool known = queries_.update(query, [&](QueryStats* s) {
    if (s == nullptr) return false;
    add_sample(*s, duration, now);
    return true;
  });
  // A known text is counted even at the cap, since its sample was added before the size is looked
  // at.
  if (known || queries_.size() >= kMaxTrackedQueries) return;
  queries_.upsert(query, [&](QueryStats& s) { add_sample(s, duration, now); });
}

std::vector<QueryStatsEntry> QueryEngine::stats_by_count() const { return express::stats_by_count(queries_); }

std::vector<QueryStatsEntry> QueryEngine::slow_queries() const {
  auto slow = slower_than(queries_, slow_threshold_);
  std::stable_sort(slow.begin(), slow.end(), [](const QueryStatsEntry& a, const QueryStatsEntry& b) {
    return a.second.avg_duration > b.second.avg_duration;
  });
  return slow;
}

}  // namespace verided::vantor::express
