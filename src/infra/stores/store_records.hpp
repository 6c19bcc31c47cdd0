// The records the in-memory stores scan: the checkpoint and execution records (in their own
// headers), the saga state with its steps, and the execution search
// criteria. Plain values; safe to share read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/stores/durable_record_tags.hpp"
#include "infra/stores/execution_record.hpp"
#include "infra/stores/workflow_checkpoint.hpp"

namespace verided::infra {

// The overall status of a saga, in this order; a saga is active exactly when the position
// of its status is even (Running, Failed).
enum class SagaStatus { Running, Completed, Failed, Compensated };

struct SagaStepState {
  std::string step_name;
  std::optional<std::string> compensation_action;
  SagaStepStatus status;
  friend bool operator==(const SagaStepState&, const SagaStepState&) = default;
};

struct SagaState {
  std::string saga_id;
  std::string workflow_run_id;
  SagaStatus status = SagaStatus::Running;
  std::vector<SagaStepState> steps;
  std::string created_at;  // whole-second UTC text, as the stores write it
  std::string updated_at;
  friend bool operator==(const SagaState&, const SagaState&) = default;
};

// Search criteria, combined with AND; a query without criteria matches every record.
struct ExecutionQuery {
  std::optional<ExecutionStatus> status;
  std::optional<std::string> since;  // inclusive lower bound on started_at
  std::optional<std::string> until;  // exclusive upper bound on started_at
  std::optional<std::string> workflow_hash;
  std::map<std::string, std::string> metadata;
  std::size_t limit = 100;  // applied by the store after the scan

  // Texts compare byte by byte (time stamps as texts, not as points in time).
  bool matches(const ExecutionRecord& record) const {
    if (status && record.status != *status) return false;
    if (since && record.started_at < *since) return false;
    if (until && !(record.started_at < *until)) return false;
    if (workflow_hash && record.workflow_hash != *workflow_hash) return false;
    for (const auto& [key, value] : metadata) {
      auto it = record.metadata.find(key);
      if (it == record.metadata.end() || it->second != value) return false;
    }
    return true;
  }
};

}  // namespace verided::infra
