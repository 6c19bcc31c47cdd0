// One run of the plan monitor: its state (from the run id to the node results) and the
// steps of the loop, the per-node governance and the recovery cycle. Dropped when the run
// ends; nothing of it stays in the monitor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/monitor/failure_classification.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"

namespace verided::pellix::agents::monitor_internal {

// Whether the loop goes on with the next node or the run has ended.
enum class Step : std::uint8_t { Next, End };

class MonitorRun {
 public:
  MonitorRun(const PlanMonitor& monitor, NodeExecutor execute_node, std::optional<core::Uuid> expected_binding);

  async::Task<Result<MonitorOutput, executor::OrchestrationError>> run(std::string objective,
                                                                       std::vector<std::string> context_keys);

 private:
  // What one execution of a node came to.
  struct Execution {
    ExecutionVerdict verdict;
    std::optional<ExecutionEffect> typed_state;  // only for a typed receipt
  };

  async::Task<Result<void, executor::OrchestrationError>> plan(std::string objective,
                                                               std::vector<std::string> context_keys);
  async::Task<Result<Step, executor::OrchestrationError>> run_node(const ComposedNode& node);
  async::Task<Execution> execute(const ComposedNode& node);
  Result<MonitorOutput, executor::OrchestrationError> finish();

  // Per-node governance (hooks attached only).
  bool refused_on_entry(const ComposedNode& node);
  std::optional<core::Uuid> spawn_agent(const ComposedNode& node, bool& refused);
  void govern_new_agent(const ComposedNode& node, const core::Uuid& agent, const std::string& spec_id);
  void warn_if_budget_exhausted(const ComposedNode& node, const std::optional<core::Uuid>& agent);
  void retire_completed(const ComposedNode& node, const core::Uuid& agent);
  void retire_failed(const ComposedNode& node, const core::Uuid& agent, const std::string& error);
  void watch_dereliction(const core::Uuid& agent);
  void book_failure(const core::Uuid& agent);

  // The failed node's classification and what follows from it.
  FailureClassification classify(const ComposedNode& node, const std::string& error) const;
  async::Task<Result<Step, executor::OrchestrationError>> handle_failure(const ComposedNode& node,
                                                                         const std::optional<core::Uuid>& agent,
                                                                         std::string error,
                                                                         std::optional<ExecutionEffect> typed_state);
  async::Task<Result<Step, executor::OrchestrationError>> recover(const ComposedNode& node,
                                                                  const std::optional<core::Uuid>& agent,
                                                                  std::string error,
                                                                  std::optional<ExecutionEffect> typed_state);
  async::Task<Result<Step, executor::OrchestrationError>> apply_checks(const ComposedNode& node,
                                                                       const RecompositionResult& proposal,
                                                                       std::uint32_t cycle,
                                                                       std::optional<ExecutionEffect> typed_state);

  void complete_node(const ComposedNode& node, core::json::Json output);
  Step end(MonitorEvent terminal, std::string error);
  void audit(governance::AuditEventType type, const std::optional<core::Uuid>& agent, std::string action,
             core::json::JsonObject context) const;

  const PlanMonitor& monitor_;
  const GovernanceHooks* hooks_;  // none: ungoverned
  NodeExecutor execute_node_;
  std::optional<core::Uuid> expected_binding_;

  core::Uuid run_id_;
  NodeNamespace namespace_{};
  std::vector<MonitorEvent> events_;
  std::vector<NodeExecutionRecord> records_;
  std::vector<Subtask> subtasks_;
  ComposedPlan plan_;
  std::uint32_t recovery_cycles_ = 0;
  std::uint64_t nodes_completed_ = 0;
  std::uint64_t nodes_total_ = 0;
  std::map<std::string, core::json::Json> results_;  // sorted by node id, byte-wise
  std::optional<std::string> error_;
};

}  // namespace verided::pellix::agents::monitor_internal
