// The records of the in-memory checkpoint, saga and execution stores, as far as their scans
// read them, and the execution search criteria.
//
// MINIMAL: these hold only the fields the scans use or copy; the durable-infrastructure work
// completes them (full checkpoint and saga contents, time stamps as the stores keep them).
// Plain values; safe to share read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace verided::core {

struct WorkflowCheckpoint {
  std::string checkpoint_id;
  std::string run_id;
};

// The overall status of a saga, in this order; a saga is active exactly when the position
// of its status is even (Running, Failed).
enum class SagaStatus { Running, Completed, Failed, Compensated };

struct SagaState {
  std::string saga_id;
  SagaStatus status = SagaStatus::Running;
};

enum class ExecutionStatus { Running, Completed, Failed, Cancelled };

struct ExecutionRecord {
  std::string run_id;
  std::string workflow_hash;
  ExecutionStatus status = ExecutionStatus::Running;
  std::string started_at;  // ISO 8601
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_us;
  std::size_t node_count = 0;
  std::optional<std::string> error;
  std::map<std::string, std::string> metadata;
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

}  // namespace verided::core
