// PlanMonitor: runs one objective from end to end without a human in the loop. It asks the
// LLM engines to decompose the objective into subtasks, checks their context keys, designs
// an agent for each subtask, composes the plan, runs the plan's nodes one at a time through
// the caller's node executor, classifies each failure against the plan gradient and runs
// bounded recovery cycles (retry, abort, or hold), and ends in a MonitorResult whose derived
// outcome says how the run ended.
//
// With GovernanceHooks attached every node runs under per-node governance: its own agent
// (spawned into the run's own lifecycle namespace), an accountability record, a clearance,
// a dereliction watch, a budget share, an orphan sweep and audit records. Governance steps
// that fail are audited and the run goes on; only the node-entry hook, or a node whose agent
// cannot be spawned, refuses a node, and a refused node never starts.
//
// Kept as designed: an exhausted budget only warns (the hard stop is the entry hook's); only
// failed nodes book consumption, a fixed 1,000 microdollars; each node's share of the budget
// is a fraction of the remaining budget logged as if it were dollars, an event-log figure
// that never raises the budget's total; holds placed for recovery are never resolved here.
//
// Thread safety: a monitor is immutable once built and may serve any number of runs, one
// after another or at once; each run keeps its own state. The governance components are
// shared between runs and lock per operation; no lock is held across a suspension point.
// The monitor must outlive every run it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/agent_engine/factory_run.hpp"
#include "pellix/agents/governance/budget_warnings.hpp"
#include "pellix/agents/monitor/governance_hooks.hpp"
#include "pellix/agents/monitor/outcome.hpp"
#include "pellix/agents/planning/composer.hpp"
#include "pellix/agents/planning/decomposer.hpp"
#include "pellix/agents/planning/designed_agent_spec.hpp"
#include "pellix/agents/planning/designer.hpp"
#include "pellix/agents/planning/diagnoser.hpp"
#include "pellix/agents/planning/node_outcome.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::pellix::agents {

struct MonitorConfig {
  std::uint32_t max_recovery_cycles = 3;
  // The budget reserve for the parent: carried with the configuration; the loop and the
  // designer do not read it.
  double budget_reserve_pct = 0.05;
  // The agents whose capabilities a subtask's capabilities are matched against.
  CapabilityRegistry known_agents;
  // The designer's spawn-or-inline thresholds.
  SpawnPolicyConfig design;
  // How a designed child's budget would be split; carried with the configuration, read by
  // neither the loop nor the designer.
  BudgetPolicy budget_policy;
};

// What an executed governed node left behind. In the first three states nothing of the
// execution took effect, so it may run again; Applied and Unreconciled forbid a retry.
enum class ExecutionEffect : std::uint8_t { NotStarted, NotApplied, RolledBack, Applied, Unreconciled };

// The receipt of a typed execution: the governed execution with its identifiers, and the
// state its effect was left in.
struct TypedReceipt {
  std::variant<ExecutedNode, FactoryRefusedNode> execution;
  ExecutionEffect effect = ExecutionEffect::NotStarted;
  friend bool operator==(const TypedReceipt&, const TypedReceipt&) = default;
};

// A node executor's answer: the node's output, its error text, or a typed receipt.
using NodeExecutorResult = std::variant<core::json::Json, NodeErrorText, TypedReceipt>;

struct NodeExecutionRequest {
  std::string node_id;
  std::string description;
  std::shared_ptr<const DesignedAgentSpec> spec;
  core::Uuid run_id;
  core::Uuid execution_id;  // fresh for every execution, retries included
};

// Runs one node, awaited once per execution. A plain executor reads only the request's
// description (the node's task text, not its id) and spec; a typed one echoes the request's
// run, node and execution ids in its receipt, which is how the monitor knows the receipt
// belongs to this very execution.
using NodeExecutor = std::function<async::Task<NodeExecutorResult>(NodeExecutionRequest request)>;

struct NodeExecutionRecord {
  NodeExecutionRequest request;
  NodeExecutorResult result;
};

// The loop's answer: the result and the record of every execution, in order.
struct MonitorOutput {
  MonitorResult result;
  std::vector<NodeExecutionRecord> records;
};

// The result alone; the records are released.
MonitorResult split_monitor_output(MonitorOutput output);

// Proposes recovery actions for a failed node. The monitor's own is the recomposer engine.
using RecomposeFn = std::function<async::Task<Result<RecompositionResult, executor::OrchestrationError>>(
    std::string failed_node_id, Diagnosis diagnosis)>;

class PlanMonitor {
 public:
  // The five engines on the one client, each with the planning retry limit; no governance.
  explicit PlanMonitor(executor::structured_llm::GovernedClient client, MonitorConfig config = {});

  // Attaches the hooks (replacing any attached before).
  PlanMonitor& with_governance(GovernanceHooks hooks);
  // Proposes recovery through `recompose` instead of the recomposer engine.
  PlanMonitor& with_recomposer(RecomposeFn recompose);

  // The run's MonitorResult, or the engine, context-authorization or results error that
  // stopped it.
  async::Task<Result<MonitorResult, executor::OrchestrationError>> run(std::string objective,
                                                                       std::vector<std::string> context_keys,
                                                                       NodeExecutor execute_node) const;

  // The loop itself. A typed receipt counts only when it carries `expected_binding`.
  async::Task<Result<MonitorOutput, executor::OrchestrationError>> run_loop(
      std::string objective, std::vector<std::string> context_keys, NodeExecutor execute_node,
      std::optional<core::Uuid> expected_binding = std::nullopt) const;

  const MonitorConfig& config() const { return config_; }
  const std::shared_ptr<const GovernanceHooks>& governance() const { return governance_; }

  // The engines, for the run.
  const Decomposer& decomposer() const { return decomposer_; }
  const Designer& designer() const { return designer_; }
  const Composer& composer() const { return composer_; }
  const Diagnoser& diagnoser() const { return diagnoser_; }
  const RecomposeFn& recompose() const { return recompose_; }
  // The gradient failures are classified against: the plan gradient's defaults.
  const l3::PlanGradient& gradient() const { return gradient_; }

 private:
  MonitorConfig config_;
  Decomposer decomposer_;
  Designer designer_;
  Composer composer_;
  Diagnoser diagnoser_;
  std::shared_ptr<const Recomposer> recomposer_;
  RecomposeFn recompose_;
  l3::PlanGradient gradient_;
  std::shared_ptr<const GovernanceHooks> governance_;
};

// The spec text a node executor written in another language receives: name, description,
// capabilities, tool_ids, system_prompt (null when absent) and is_novel, in this order.
std::string designed_spec_json(const DesignedAgentSpec& spec);

// A text answer of such an executor as the loop reads it: JSON when it parses, otherwise the
// object {"result": text}.
core::json::Json node_output_from_text(std::string_view text);

}  // namespace verided::pellix::agents
