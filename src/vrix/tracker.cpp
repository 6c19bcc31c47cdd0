/*
 * Turns reported actions into signed evidence, keeps the recent ones, hands each to the ledger and
 * sums what they consumed. record_action builds and signs the record first, then goes through the
 * queue, the ledger and the totals in that order, with no rollback when a later step fails. Limits
 * are not enforced while recording; a caller has to ask check_resource_limits, which reads the
 * totals and not the queue, so evicted records still count.
 */
#include "vrix/tracker.hpp"

#include <chrono>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vrix/random_id.hpp"

namespace verided::vrix {

namespace {

// Both the queue and the totals report through this, so the text does not tell which lock failed.
VrixError tracker_poisoned() { return errors::Internal{core::PoisonError::kText}; }

// Stops at the maximum, since a wrapped total would fall back below its limit. The subtraction
// cannot overflow, whereas testing a + b could.
std::uint64_t tracker_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Whole seconds, a started second counted.
std::uint64_t tracker_seconds(std::uint64_t ms) { return ms / 1000 + (ms % 1000 != 0 ? 1 : 0); }

}  // namespace

VrixTracker::VrixTracker(std::string agent_id, std::shared_ptr<const KeyPair> key, std::shared_ptr<Ledger> ledger)
    : agent_id_(std::move(agent_id)), key_(std::move(key)), ledger_(std::move(ledger)) {}

Result<EvidenceRecord, VrixError> VrixTracker::record_action(ActionType action_type, core::json::Json action_details,
                                                             ActionOutcome outcome, ResourceConsumed resource_consumed,
                                                             std::optional<core::Uuid> parent_record_id) {
  VERIDED_TRY(id, random_uuid());
  EvidenceRecord record;
  record.record_id = *id;
  record.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  record.agent_id = agent_id_;
  record.action_type = action_type;
  record.action_details = std::move(action_details);
  record.outcome = std::move(outcome);
  record.resource_consumed = resource_consumed;
  record.parent_record_id = parent_record_id;
  // The signature is made from this pre-image, so the record's fields must be filled in before it
  // is built.
  VERIDED_TRY(pre, record.signing_preimage());
  record.signature = keys::sign_message(*key_, *pre);

  auto kept = records_.with([&](std::deque<EvidenceRecord>& records) {
    // Evicting before the push keeps the queue at 10000 at most; one pop is enough because each
    // call adds one record. The id is copied first, as pop_front destroys the record.
    if (records.size() >= kTrackerRetention) {
      const std::string evicted = records.front().record_id.to_string();
      records.pop_front();
      observability::emit(observability::Level::Warn, kTrackerTarget,
                          "VRIX tracker records exceeded retention limit, evicted oldest record",
                          {{"max", std::to_string(kTrackerRetention)}, {"evicted_record_id", evicted}});
    }
    records.push_back(record);
  });
  if (!kept) return unexpected(tracker_poisoned());

  // The record is already in the queue here. A caller that retries after this error adds a second
  // record under a new id.
  if (auto appended = ledger_->append(LedgerEvidence{record.to_value()}); !appended) {
    return unexpected(appended.error());
  }
  auto added = totals_.with([&](ResourceTotals& t) {
    t.total_tokens = tracker_add(t.total_tokens, resource_consumed.tokens_used);
    t.api_calls = tracker_add(t.api_calls, resource_consumed.api_calls_made);
    // Rounding is per action, not on the sum: two actions of 300 ms add 2 seconds.
    t.execution_secs = tracker_add(t.execution_secs, tracker_seconds(resource_consumed.duration_ms));
    if (action_type == ActionType::ToolCall) t.tool_calls = tracker_add(t.tool_calls, 1);
    if (action_type == ActionType::LlmCall) t.llm_calls = tracker_add(t.llm_calls, 1);
  });
  // On this failure the record is already in both the queue and the ledger, though the caller
  // receives an error.
  if (!added) return unexpected(tracker_poisoned());
  return record;
}

Result<void, VrixError> VrixTracker::check_resource_limits(const ResourceLimits& limits) {
  auto checked = totals_.with([&](ResourceTotals& t) -> Result<void, VrixError> {
    // The four totals are read under one lock, so they belong to the same moment. api_calls has no
    // row and is not limited here.
    const std::array<std::tuple<std::string_view, std::uint64_t, std::uint64_t>, 4> rows{{
        {"llm_calls", t.llm_calls, limits.max_llm_calls},
        {"tool_calls", t.tool_calls, limits.max_tool_calls},
        {"total_tokens", t.total_tokens, limits.max_total_tokens},
        {"execution_secs", t.execution_secs, limits.max_execution_secs},
    }};
    for (const auto& [name, used, limit] : rows) {
      if (used > limit) return unexpected(errors::ResourceLimitExceeded{std::string(name), limit, used});
    }
    return {};
  });
  // Two layers of failure: the outer one is the lock, the inner one a limit exceeded.
  if (!checked) return unexpected(tracker_poisoned());
  return *checked;
}

// Counts the records still kept, so it stays at 10000 once eviction begins.
Result<std::size_t, VrixError> VrixTracker::record_count() {
  auto n = records_.with([](std::deque<EvidenceRecord>& records) { return records.size(); });
  if (!n) return unexpected(tracker_poisoned());
  return *n;
}

Result<ResourceTotals, VrixError> VrixTracker::totals() {
  auto t = totals_.with([](ResourceTotals& totals) { return totals; });
  if (!t) return unexpected(tracker_poisoned());
  return *t;
}

}  // namespace verided::vrix
