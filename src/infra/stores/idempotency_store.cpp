/*
 * Caches node outputs in a sharded map with an expiry text beside each, and drops stale entries
 * when get meets them or cleanup sweeps them. Lifetimes are judged by comparing time stamps as
 * text, so both sides must keep a form that sorts by time.
 */
#include "infra/stores/idempotency_store.hpp"

#include <chrono>
#include <limits>

#include "core/time.hpp"

namespace verided::infra {

std::string idempotency_expiry_text(std::uint64_t ttl_secs) { return core::utc_rfc3339_plus_secs(ttl_secs); }

async::Task<Result<std::optional<core::ValueMap>, IdempotencyStoreError>> InMemoryIdempotencyStore::get(std::string key) {
  const std::string now = core::utc_now_rfc3339();
  auto record = records_.get(key);
  if (!record) co_return std::optional<core::ValueMap>();
  // The comparison is strict: an entry whose expiry equals the current text is still returned.
  if (record->expires_at < now) {
    records_.erase(key);
    co_return std::optional<core::ValueMap>();
  }
  co_return std::optional<core::ValueMap>(std::move(record->result));
}

async::Task<Result<void, IdempotencyStoreError>> InMemoryIdempotencyStore::put(std::string key, std::string node_id,
                                                                        std::string workflow_hash, core::ValueMap result,
                                                                        std::uint64_t ttl_secs) {
  records_.insert(std::move(key), Record{std::move(node_id), std::move(workflow_hash), std::move(result),
                                         core::utc_now_rfc3339(), idempotency_expiry_text(ttl_secs)});
  co_return Result<void, IdempotencyStoreError>();
}

async::Task<Result<std::uint64_t, IdempotencyStoreError>> InMemoryIdempotencyStore::cleanup() {
  const std::string now = core::utc_now_rfc3339();
  std::vector<std::string> expired;
  {
    // Matching keys are gathered first and erased only after the scan object is gone, so this call
    // does not change the map during its own walk.
    auto scan = records_.scan([&now](const std::string& key, const Record& r) {
      return r.expires_at < now ? std::optional<std::string>(key) : std::nullopt;
    });
    while (auto key = scan.next()) expired.push_back(std::move(*key));
  }
  std::uint64_t removed = 0;
  for (const auto& key : expired) {
    // Only erases that report a removal count, so keys another call took first are left out.
    if (records_.erase(key)) ++removed;
  }
  co_return removed;
}

}  // namespace verided::infra
