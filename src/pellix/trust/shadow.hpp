// The shadow enforcer's record buffer and its read-and-reset operations. Every action is
// judged by the production verification configuration and by a candidate (shadow) one;
// only the production verdict is acted on, and each evaluation is kept as a record in a
// bounded first-in first-out buffer so the candidate can be judged before it is promoted.
// The report gives how often, and in which direction, the two disagreed, with a
// recommendation.
//
// Thread safety: an asynchronous reader-writer lock guards the buffer; report and records
// share it, appending and clearing take it alone, so a report never sees a half-cleared
// buffer. Share the buffer by shared_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async_rw_lock.hpp"
#include "async/task.hpp"

namespace verided::pellix::trust {

// The four zones of the verification gradient, in order of severity.
enum class VerificationZone : std::uint8_t { AutoApproved, Flagged, Held, Blocked };

struct ShadowVerdict {
  VerificationZone zone = VerificationZone::AutoApproved;
  std::optional<std::string> reason;  // details the report does not read

  std::uint8_t level() const { return static_cast<std::uint8_t>(zone); }
  friend bool operator==(const ShadowVerdict&, const ShadowVerdict&) = default;
};

struct ShadowRecord {
  std::string action_type;
  std::string trust_level;
  std::string timestamp;
  ShadowVerdict production;
  ShadowVerdict shadow;
  bool divergent = false;  // the two verdicts differ

  friend bool operator==(const ShadowRecord&, const ShadowRecord&) = default;
};

enum class ShadowRecommendation : std::uint8_t { Promote, Keep, Revert };
// "Promote", "Keep", "Revert".
std::string_view to_string(ShadowRecommendation recommendation);

struct ShadowReport {
  std::uint64_t total_evaluated = 0;
  std::uint64_t divergent_count = 0;
  double divergence_rate = 0.0;   // divergent / total
  double permissive_rate = 0.0;   // divergent with the shadow level below production, / total
  double restrictive_rate = 0.0;  // divergent with the shadow level above production, / total
  ShadowRecommendation recommendation = ShadowRecommendation::Promote;

  friend bool operator==(const ShadowReport&, const ShadowReport&) = default;
};

class ShadowRecordBuffer {
 public:
  static constexpr std::size_t kDefaultMaxRecords = 10000;

  // REQUIRES: max_records > 0.
  explicit ShadowRecordBuffer(std::size_t max_records = kDefaultMaxRecords)
      : max_records_(max_records) {}

  // Appends the record; when the buffer is full the oldest record leaves first.
  async::Task<void> append(ShadowRecord record);
  // The rates over every record in the buffer; an empty buffer reports zeros and Promote.
  // Below a divergence rate of 0.05 the candidate is to be promoted, up to 0.2 inclusive
  // kept under watch, above it reverted.
  async::Task<ShadowReport> report();
  // A copy of the records, oldest first.
  async::Task<std::vector<ShadowRecord>> records();
  // Drops every record.
  async::Task<void> clear_records();

  std::size_t max_records() const { return max_records_; }

 private:
  std::size_t max_records_;
  async::AsyncRwLock lock_;
  std::deque<ShadowRecord> records_;  // under lock_
};

}  // namespace verided::pellix::trust
