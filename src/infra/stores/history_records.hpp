// The run-history records the engine hands to the history store: one NodeHistoryRecord per
// node execution, one RunHistoryRecord per run, the run's list of node records with its
// redaction tallies (RunNodeRecords) and the redaction of recorded outputs. Records are
// plain values; RunNodeRecords is thread-safe (one internal lock, never held across a
// suspension point).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "infra/stores/execution_record.hpp"
#include "core/value.hpp"

namespace verided::workflow {
class Workflow;
}  // namespace verided::workflow

namespace verided::infra {

// Values as stored; 3 is never written.
enum class NodeRunStatus : std::uint8_t { Running = 0, Completed = 1, Failed = 2, Cancelled = 4 };

struct NodeHistoryRecord {
  std::string node_id;
  std::string node_type;
  NodeRunStatus status = NodeRunStatus::Running;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_us;
  std::optional<core::ValueMap> outputs;  // Completed only, redacted
  std::optional<std::string> error;  // Failed and Cancelled only

  friend bool operator==(const NodeHistoryRecord&, const NodeHistoryRecord&) = default;
};

// Counts of output values replaced by redaction, one per key set.
struct RedactionTallies {
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  // Adds, saturating at the largest value.
  void add(RedactionTallies more);
  friend bool operator==(const RedactionTallies&, const RedactionTallies&) = default;
};

// The run's history as the engine records it. `status` uses the execution statuses
// (running 0, completed 1, failed 2, cancelled 3).
struct RunHistoryRecord {
  std::string run_id;
  std::string workflow_hash;
  std::string started_at;
  ExecutionStatus status = ExecutionStatus::Running;
  std::vector<NodeHistoryRecord> nodes;
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_us;
  std::optional<std::string> error;
  std::optional<std::string> tenant;
  std::optional<std::string> extension_text;
  std::map<std::string, std::string> metadata;
  std::uint64_t node_count = 0;
  RedactionTallies tallies;
  std::optional<std::string> annotation;  // never written by the engine

  friend bool operator==(const RunHistoryRecord&, const RunHistoryRecord&) = default;
};

// The output classification extension: two sets of output key names whose values are
// replaced by "[REDACTED]" in recorded outputs. Installed on a runtime as an extension.
struct OutputClassification {
  std::set<std::string> first;
  std::set<std::string> second;

  bool empty() const { return first.empty() && second.empty(); }
};

// Replaces, in place, each value whose key is in a set by the text "[REDACTED]" and counts
// the replacements per set (a key in both sets counts in both). No classification, or an
// empty one, changes nothing.
RedactionTallies redact_outputs(const OutputClassification* classification, core::ValueMap& outputs);

// `base` with each record of `later` put in: one with a node id already present replaces
// that entry where it stands, any other is appended, in `later`'s order.
std::vector<NodeHistoryRecord> merge_node_records(std::vector<NodeHistoryRecord> base,
                                                  std::vector<NodeHistoryRecord> later);

// The run's list of node records (at most one per node id, in first-entry order) and its
// redaction tallies, shared by the run's node executions and read by the terminal
// transition.
class RunNodeRecords {
 public:
  // Replaces the record with the same node id where it stands, or appends it; then adds
  // the tallies.
  void upsert(NodeHistoryRecord record, RedactionTallies tallies);
  // A copy of the list and the tallies, taken together.
  std::pair<std::vector<NodeHistoryRecord>, RedactionTallies> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::vector<NodeHistoryRecord> records_;
  RedactionTallies tallies_;
};

// The run record in its starting form: running, no nodes, no end, empty metadata, the
// workflow's node count, tallies 0.
RunHistoryRecord new_run_history_record(std::string run_id, const workflow::Workflow& workflow, std::string workflow_hash,
                                        std::string started_at, std::optional<std::string> tenant,
                                        std::optional<std::string> extension_text);

}  // namespace verided::infra
