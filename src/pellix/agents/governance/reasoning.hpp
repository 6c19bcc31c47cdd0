// ReasoningStore: the append-only record of the planning layer's LLM-driven decisions
// (decomposition, design, recomposition, context injection, escalation), each with its
// rationale, the alternatives considered, a confidence and optionally the plan node
// concerned; TraceEmitter: the handle through which orchestration code writes to a store.
// The store is never trimmed.
//
// Thread-safe: one reader-writer lock; a record is built before the lock is taken, which is
// held for the push alone, and queries copy records out under the read lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/decisions/orchestration_decision.hpp"

namespace verided::pellix::agents::governance {

inline constexpr std::uint16_t kMaxConfidenceBps = 10000;

struct ReasoningRecord {
  std::string decision;  // the one-line text of `kind`, fixed at emission
  std::string rationale;
  std::vector<std::string> alternatives;
  std::optional<std::string> node_id;
  OrchestrationDecision kind;
  core::Uuid id;
  core::UtcNanos timestamp{};
  std::uint16_t confidence_bps = 0;  // at most kMaxConfidenceBps
  friend bool operator==(const ReasoningRecord&, const ReasoningRecord&) = default;
};

class ReasoningStore {
 public:
  ReasoningStore() = default;
  ReasoningStore(const ReasoningStore&) = delete;
  ReasoningStore& operator=(const ReasoningStore&) = delete;

  // Appends a record with a fresh random id stamped now, the confidence capped at 10000,
  // and answers it.
  ReasoningRecord emit(OrchestrationDecision decision, std::string rationale,
                       std::vector<std::string> alternatives, std::uint16_t confidence_bps,
                       std::optional<std::string> node_id = std::nullopt);

  std::vector<ReasoningRecord> records() const;
  // Records whose node id is present and equal to `node_id`.
  std::vector<ReasoningRecord> records_for_node(std::string_view node_id) const;
  // The one-line text of each record's decision, in order.
  std::vector<std::string> summary() const;
  std::size_t len() const;
  bool is_empty() const { return len() == 0; }

 private:
  mutable std::shared_mutex mu_;
  std::vector<ReasoningRecord> records_;
};

class TraceEmitter {
 public:
  explicit TraceEmitter(std::shared_ptr<ReasoningStore> store) : store_(std::move(store)) {}

  ReasoningRecord emit(OrchestrationDecision decision, std::string rationale,
                       std::vector<std::string> alternatives, std::uint16_t confidence_bps,
                       std::optional<std::string> node_id = std::nullopt) const {
    return store_->emit(std::move(decision), std::move(rationale), std::move(alternatives),
                        confidence_bps, std::move(node_id));
  }
  const std::shared_ptr<ReasoningStore>& store() const { return store_; }

 private:
  std::shared_ptr<ReasoningStore> store_;
};

}  // namespace verided::pellix::agents::governance
