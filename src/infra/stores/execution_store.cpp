/*
 * Keeps execution records in a sharded map keyed by run id, with a capacity that is enforced when
 * a new run is recorded. Queries collect matching copies through a scan, then sort and cut them in
 * one shared helper.
 */
#include "infra/stores/execution_store.hpp"

#include <algorithm>

#include "infra/stores/store_scans.hpp"

namespace verided::infra {

namespace {

void newest_first(std::vector<ExecutionRecord>& records, std::size_t limit) {
  // Sorting comes before cutting, so the limit keeps the newest: starts of 09:00, 11:00 and 10:00
  // with limit 2 give 11:00 and 10:00. Text order equals time order because started_at has one
  // fixed UTC format.
  std::stable_sort(records.begin(), records.end(),
                   [](const ExecutionRecord& a, const ExecutionRecord& b) { return a.started_at > b.started_at; });
  if (records.size() > limit) records.resize(limit);
}

}  // namespace

std::size_t InMemoryExecutionStore::size() const {
  std::size_t n = 0;
  auto scan = records_.scan([](const std::string&, const ExecutionRecord&) { return std::optional<int>(0); });
  while (scan.next()) ++n;
  return n;
}

async::Task<Result<void, StoreError>> InMemoryExecutionStore::record(ExecutionRecord record) {
  // Updating a run that is already stored evicts nothing, as it takes no extra place.
  if (size() >= capacity_ && !records_.get(record.run_id)) {
    std::optional<std::pair<std::string, std::string>> oldest;  // (started_at, run_id)
    auto scan = records_.scan([](const std::string& id, const ExecutionRecord& r) {
      return std::optional<std::pair<std::string, std::string>>({r.started_at, id});
    });
    while (auto entry = scan.next()) {
      // Pairs compare by start time, then run id, so of runs "b" and "a" started in the same
      // second "a" is evicted.
      if (!oldest || entry->first < oldest->first) oldest = std::move(entry);
    }
    if (oldest) records_.erase(oldest->second);
  }
  // Copied beforehand because argument evaluation order is unspecified, and the id must not be
  // read from a record already moved from.
  std::string id = record.run_id;
  records_.insert(std::move(id), std::move(record));
  co_return Result<void, StoreError>();
}

async::Task<Result<std::optional<ExecutionRecord>, StoreError>> InMemoryExecutionStore::get(std::string run_id) {
  co_return records_.get(run_id);
}

async::Task<Result<std::vector<ExecutionRecord>, StoreError>> InMemoryExecutionStore::search(ExecutionQuery query) {
  // Saved before the query is moved into the scan.
  const std::size_t limit = query.limit;
  std::vector<ExecutionRecord> out;
  {
    auto scan = matching_executions(records_, std::move(query));
    while (auto r = scan.next()) out.push_back(std::move(*r));
  }
  newest_first(out, limit);
  co_return out;
}

async::Task<Result<std::vector<ExecutionRecord>, StoreError>> InMemoryExecutionStore::list_recent(std::size_t limit) {
  std::vector<ExecutionRecord> out;
  {
    // A default query stands for listing; the caller's limit is applied after sorting.
    auto scan = matching_executions(records_, ExecutionQuery{});
    while (auto r = scan.next()) out.push_back(std::move(*r));
  }
  newest_first(out, limit);
  co_return out;
}

async::Task<Result<bool, StoreError>> InMemoryExecutionStore::remove(std::string run_id) {
  // Passes on whether a record was erased, so an unknown run id is no error.
  co_return records_.erase(run_id);
}

}  // namespace verided::infra
