/*
 * Combines node records and redaction counts into the pieces of a run's history. Node lists grow
 * through one replace-or-append step, shared by the lock-free merge and by the locked list a run's
 * executions write to. Redaction touches no shared state: its counts reach the run's totals only
 * when handed to upsert.
 */
#include "infra/stores/history_records.hpp"

#include <limits>

#include "core/saturating.hpp"
#include "workflow/workflow.hpp"

namespace verided::infra {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();


void put_record(std::vector<NodeHistoryRecord>& records, NodeHistoryRecord record) {
  for (auto& existing : records) {
    if (existing.node_id == record.node_id) {
      existing = std::move(record);
      return;
    }
  }
  records.push_back(std::move(record));
}

}  // namespace

void RedactionTallies::add(RedactionTallies more) {
  first = core::saturating_add(first, more.first);
  second = core::saturating_add(second, more.second);
}

RedactionTallies redact_outputs(const OutputClassification* classification, core::ValueMap& outputs) {
  RedactionTallies counts;
  if (classification == nullptr || classification->empty()) return counts;
  std::vector<core::SharedText> keys;
  // The keys are copied out first because the loop below inserts into the same map, which must not
  // change while it is being iterated.
  keys.reserve(outputs.size());
  for (const auto& [key, value] : outputs) keys.push_back(key);
  for (const auto& key : keys) {
    const std::string name(key.view());
    if (classification->first.contains(name)) {
      outputs.insert(key, core::Value("[REDACTED]"));
      counts.add({1, 0});
    }
    if (classification->second.contains(name)) {
      outputs.insert(key, core::Value("[REDACTED]"));
      counts.add({0, 1});
    }
  }
  return counts;
}

std::vector<NodeHistoryRecord> merge_node_records(std::vector<NodeHistoryRecord> base,
                                                  std::vector<NodeHistoryRecord> later) {
  // A node id repeated within later ends with its last record: base [a1] and later [a2, b1, a3]
  // give [a3, b1].
  for (auto& record : later) put_record(base, std::move(record));
  return base;
}

void RunNodeRecords::upsert(NodeHistoryRecord record, RedactionTallies tallies) {
  // One lock covers both changes, so a snapshot never sees a record without its tallies. Tallies
  // add up even when a record is replaced: a node entered twice with {1, 0} leaves one record and
  // {2, 0}.
  std::lock_guard lock(mu_);
  put_record(records_, std::move(record));
  tallies_.add(tallies);
}

std::pair<std::vector<NodeHistoryRecord>, RedactionTallies> RunNodeRecords::snapshot() const {
  std::lock_guard lock(mu_);
  return {records_, tallies_};
}

RunHistoryRecord new_run_history_record(std::string run_id, const workflow::Workflow& workflow, std::string workflow_hash,
                                        std::string started_at, std::optional<std::string> tenant,
                                        std::optional<std::string> extension_text) {
  RunHistoryRecord record;
  record.run_id = std::move(run_id);
  record.workflow_hash = std::move(workflow_hash);
  record.started_at = std::move(started_at);
  record.status = ExecutionStatus::Running;
  record.tenant = std::move(tenant);
  record.extension_text = std::move(extension_text);
  record.node_count = workflow.node_count();
  return record;
}

}  // namespace verided::infra
