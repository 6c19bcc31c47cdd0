/*
 * Keeps the latest shadow evaluations and sums up how far the candidate's verdicts stray from
 * production's. Each operation first awaits the lock, shared for reading or exclusive for changes,
 * and holds its guard until the coroutine ends.
 */
#include "pellix/trust/shadow.hpp"

#include <array>
#include <utility>

namespace verided::pellix::trust {

std::string_view to_string(ShadowRecommendation recommendation) {
  constexpr std::array<std::string_view, 3> kNames = {"Promote", "Keep", "Revert"};
  return kNames[static_cast<std::size_t>(recommendation)];
}

// The record is taken by value so that it lives in the coroutine frame while the lock is awaited.
async::Task<void> ShadowRecordBuffer::append(ShadowRecord record) {
  auto locking = lock_.write();
  auto guard = co_await std::move(locking);
  while (records_.size() >= max_records_) records_.pop_front();
  records_.push_back(std::move(record));
}

async::Task<ShadowReport> ShadowRecordBuffer::report() {
  auto locking = lock_.read();
  auto guard = co_await std::move(locking);
  ShadowReport out;
  // Leaving here with the default report also avoids dividing by zero below.
  if (records_.empty()) co_return out;
  std::uint64_t permissive = 0;
  std::uint64_t restrictive = 0;
  for (const auto& r : records_) {
    if (!r.divergent) continue;
    ++out.divergent_count;
    // Held (2) in production against Flagged (1) in shadow is permissive. A divergent record with
    // equal levels counts in neither direction, so the two rates may add up to less than the
    // divergence rate.
    if (r.shadow.level() < r.production.level()) ++permissive;
    if (r.shadow.level() > r.production.level()) ++restrictive;
  }
  out.total_evaluated = records_.size();
  const double total = static_cast<double>(out.total_evaluated);
  out.divergence_rate = static_cast<double>(out.divergent_count) / total;
  out.permissive_rate = static_cast<double>(permissive) / total;
  out.restrictive_rate = static_cast<double>(restrictive) / total;
  // Of 100 records, 4 divergent give Promote, 5 to 20 give Keep and 21 gives Revert.
  if (out.divergence_rate < 0.05) {
    out.recommendation = ShadowRecommendation::Promote;
  } else if (out.divergence_rate <= 0.2) {
    out.recommendation = ShadowRecommendation::Keep;
  } else {
    out.recommendation = ShadowRecommendation::Revert;
  }
  co_return out;
}

async::Task<std::vector<ShadowRecord>> ShadowRecordBuffer::records() {
  auto locking = lock_.read();
  auto guard = co_await std::move(locking);
  co_return std::vector<ShadowRecord>(records_.begin(), records_.end());
}

async::Task<void> ShadowRecordBuffer::clear_records() {
  auto locking = lock_.write();
  auto guard = co_await std::move(locking);
  records_.clear();
}

}  // namespace verided::pellix::trust
