/*
 * Keeps decision records in the order they are appended. emit builds a complete record, stores a
 * copy and hands the original back, so callers never hold a reference into the vector, which may
 * reallocate. The queries share the lock with each other and return their own copies, which later
 * emits do not change.
 */
#include "pellix/agents/governance/reasoning.hpp"

#include <algorithm>
#include <mutex>

#include "pellix/agents/governance/governance_support.hpp"

namespace verided::pellix::agents::governance {

ReasoningRecord ReasoningStore::emit(OrchestrationDecision decision, std::string rationale,
                                     std::vector<std::string> alternatives,
                                     std::uint16_t confidence_bps,
                                     std::optional<std::string> node_id) {
  // Rendered before the decision is moved into the record below.
  std::string text = to_string(decision);
  ReasoningRecord record{std::move(text),
                         std::move(rationale),
                         std::move(alternatives),
                         std::move(node_id),
                         std::move(decision),
                         core::Uuid::new_v4(),
                         utc_now(),
                         std::min(confidence_bps, kMaxConfidenceBps)};
  // Id and timestamp are already set here, so concurrent emits may be stored out of timestamp
  // order.
  std::unique_lock lock(mu_);
  records_.push_back(record);
  return record;
}

std::vector<ReasoningRecord> ReasoningStore::records() const {
  std::shared_lock lock(mu_);
  return records_;
}

std::vector<ReasoningRecord> ReasoningStore::records_for_node(std::string_view node_id) const {
  std::shared_lock lock(mu_);
  std::vector<ReasoningRecord> out;
  // A record without a node id never matches, not even an empty node_id.
  for (const ReasoningRecord& r : records_)
    if (r.node_id && *r.node_id == node_id) out.push_back(r);
  return out;
}

std::vector<std::string> ReasoningStore::summary() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const ReasoningRecord& r : records_) out.push_back(to_string(r.kind));
  return out;
}

std::size_t ReasoningStore::len() const {
  std::shared_lock lock(mu_);
  return records_.size();
}

}  // namespace verided::pellix::agents::governance
