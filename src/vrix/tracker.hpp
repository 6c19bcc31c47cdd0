// The evidence tracker of one agent: every reported action becomes an evidence record signed
// with the agent's key, kept among the most recent 10000, appended to the tracker's own
// ledger, and added to running totals that resource limits are checked against. Shared;
// the records, the ledger and the totals each lock their own state and are never held
// together.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/evidence.hpp"
#include "vrix/keys.hpp"
#include "vrix/ledger.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

inline constexpr std::size_t kTrackerRetention = 10000;
inline constexpr std::string_view kTrackerTarget = "vrix::vrix";

struct ResourceTotals {
  std::uint64_t total_tokens = 0;
  std::uint64_t api_calls = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t llm_calls = 0;
  std::uint64_t execution_secs = 0;
};

class VrixTracker {
 public:
  VrixTracker(std::string agent_id, std::shared_ptr<const KeyPair> key,
              std::shared_ptr<Ledger> ledger = std::make_shared<InMemoryLedger>());

  // The signed record. A failed pre-image changes nothing; a failed ledger append keeps the
  // record but leaves the totals as they were.
  Result<EvidenceRecord, VrixError> record_action(ActionType action_type, core::json::Json action_details,
                                                  ActionOutcome outcome, ResourceConsumed resource_consumed,
                                                  std::optional<core::Uuid> parent_record_id = std::nullopt);
  // ResourceLimitExceeded for the first total above its limit: llm calls, tool calls,
  // tokens, seconds. A total equal to its limit passes.
  Result<void, VrixError> check_resource_limits(const ResourceLimits& limits);
  Result<std::size_t, VrixError> record_count();
  Result<ResourceTotals, VrixError> totals();

  const std::string& agent_id() const { return agent_id_; }
  const std::shared_ptr<Ledger>& ledger() const { return ledger_; }

 private:
  std::string agent_id_;
  std::shared_ptr<const KeyPair> key_;
  std::shared_ptr<Ledger> ledger_;
  core::PoisonMutex<std::deque<EvidenceRecord>> records_;
  core::PoisonMutex<ResourceTotals> totals_;
};

}  // namespace verided::vrix
