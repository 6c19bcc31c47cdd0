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

using Entry = std::pair<std::string, QueryStats>;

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
  if (state.closed.load(std::memory_order_acquire)) {
    state.writes_after_close.fetch_add(1, std::memory_order_relaxed);
    obs::emit(obs::Level::Error, kTarget, "fabric_integrity.write_after_close", fields);
    return std::unexpected(
        VantorError::Config{fmt::format("fabric is closed; cannot perform {} on {}", r.operation, r.model)});
  }
  if (carries_no_body(r.operation) || r.body) return {};
  state.null_body_writes.fetch_add(1, std::memory_order_relaxed);
  obs::emit(obs::Level::Warn, kTarget, "fabric_integrity.null_body_on_write", fields);
  return std::unexpected(VantorError::Config{
      fmt::format("fabric integrity: {} on {} received empty body; refusing to write", r.operation, r.model)});
}

void QueryTracker::record_query(std::string_view key, std::chrono::nanoseconds duration) {
  const auto now = std::chrono::system_clock::now();
  queries_.upsert(key, [&](QueryStats& s) {
    ++s.execution_count;
    s.total_duration += duration;
    s.avg_duration = s.total_duration / static_cast<std::int64_t>(s.execution_count);
    s.last_executed = now;
  });
}

std::vector<std::pair<std::string, QueryStats>> QueryTracker::stats() const {
  auto all = collect(queries_, [](const QueryStats&) { return true; });
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return a.second.execution_count > b.second.execution_count; });
  return all;
}

std::vector<std::pair<std::string, QueryStats>> QueryTracker::select_slow() const {
  const auto threshold = std::chrono::duration_cast<std::chrono::nanoseconds>(slow_threshold_);
  return collect(queries_, [&](const QueryStats& s) { return s.avg_duration > threshold; });
}

}  // namespace verided::vantor::express
