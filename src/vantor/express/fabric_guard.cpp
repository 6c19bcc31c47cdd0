/*
 * Refuses express writes that come after close or without a body, and keeps running duration
 * figures per query key. The guard works on the caller's IntegrityState: a refusal bumps one
 * counter, emits a diagnostic and returns a Config error. QueryTracker folds each duration into
 * its map entry through add_sample, and both of its reads copy the entries out through collect.
 */
#include "vantor/express/fabric_guard.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::vantor::express {

namespace {

namespace obs = observability;
constexpr std::string_view kTarget = "verided_vantor::fabric_middleware";

bool carries_no_body(std::string_view operation) {
  return operation == "delete" || operation == "delete_opt" || operation == "bulk_delete" ||
         operation == "delete_by_filter";
}

using Entry = QueryStatsEntry;

template <class Keep>
std::vector<Entry> collect(const core::ShardedMap<QueryStats>& map, Keep keep) {
  std::vector<Entry> out;
  auto scan = map.scan([&](const std::string& key, const QueryStats& s) -> std::optional<Entry> {
    if (!keep(s)) return std::nullopt;
    return Entry{key, s};
  });
  while (auto e = scan.next()) out.push_back(std::move(*e));
  return out;
}

}  // namespace

Result<void, VantorError> check_write_allowed(IntegrityState& state, const WriteRequest& r) {
  const std::vector<obs::Field> fields{{"operation", std::string(r.operation)}, {"model", std::string(r.model)}};
  // Tested before the body, so deletes are refused after close too, and a bodiless write to a
  // closed fabric counts only in writes_after_close.
  if (state.closed.load(std::memory_order_acquire)) {
    state.writes_after_close.fetch_add(1, std::memory_order_relaxed);
    obs::emit(obs::Level::Error, kTarget, "fabric_integrity.write_after_close", fields);
    return std::unexpected(
        VantorError::Config{fmt::format("fabric is closed; cannot perform {} on {}", r.operation, r.model)});
  }
  // Only the pointer is tested: a body that points to an empty map passes. Operation names match
  // exactly, so "Delete" would need a body.
  if (carries_no_body(r.operation) || r.body) return {};
  state.null_body_writes.fetch_add(1, std::memory_order_relaxed);
  obs::emit(obs::Level::Warn, kTarget, "fabric_integrity.null_body_on_write", fields);
  return std::unexpected(VantorError::Config{
      fmt::format("fabric integrity: {} on {} received empty body; refusing to write", r.operation, r.model)});
}

void add_sample(QueryStats& s, std::chrono::nanoseconds duration, std::chrono::system_clock::time_point now) {
  constexpr std::uint64_t kDivisorCap = 4'294'967'295;
  ++s.execution_count;
  s.total_duration += duration;
  // Dividing the running total keeps rounding from building up: 10 ns then 15 ns gives 25 / 2 = 12
  // ns. The count is raised first, so the first sample divides by 1.
  s.avg_duration = s.total_duration / static_cast<std::int64_t>(std::min(s.execution_count, kDivisorCap));
  s.last_executed = now;
}

std::vector<Entry> stats_by_count(const core::ShardedMap<QueryStats>& map) {
  auto all = collect(map, [](const QueryStats&) { return true; });
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return a.second.execution_count > b.second.execution_count; });
  return all;
}

std::vector<Entry> slower_than(const core::ShardedMap<QueryStats>& map, std::chrono::nanoseconds threshold) {
  return collect(map, [threshold](const QueryStats& s) { return s.avg_duration > threshold; });
}

void QueryTracker::record_query(std::string_view key, std::chrono::nanoseconds duration) {
  const auto now = std::chrono::system_clock::now();
  queries_.upsert(key, [&](QueryStats& s) { add_sample(s, duration, now); });
}

std::vector<std::pair<std::string, QueryStats>> QueryTracker::stats() const { return stats_by_count(queries_); }

std::vector<std::pair<std::string, QueryStats>> QueryTracker::select_slow() const {
  // The default 1000 ms becomes 1,000,000,000 ns, and an average of exactly that is not selected.
  return slower_than(queries_, std::chrono::duration_cast<std::chrono::nanoseconds>(slow_threshold_));
}

}  // namespace verided::vantor::express
