/*
 * Builds a checkpoint from a run's tables and saves it through a store. Assembly gives it a fresh
 * id and translates the engine's skip reasons and inert gates into their core forms. The write
 * then consumes the checkpoint, and an error returned by the save ends in a warning, not in a
 * result for the awaiting caller.
 */
#include "core/engine/checkpoint_writer.hpp"

#include "core/infra/utc_time.hpp"
#include "core/uuid.hpp"
#include "core/workflow.hpp"
#include "observability/diag.hpp"

namespace verided::core::engine {

namespace obs = verided::observability;

// Any kind but GateClosed comes out as transitively gated with its `via`, so a kind added later
// would too.
core::SkipReason checkpoint_skip_reason(const SkipReason& reason) {
  if (reason.kind == SkipReason::Kind::GateClosed) return core::SkipReason::gate_closed();
  return core::SkipReason::transitively_gated(reason.via);
}

core::InertGates checkpoint_inert_gates(const InertGates& gates) {
  std::set<std::string> ids(gates.gates.begin(), gates.gates.end());
  if (gates.form == InertGates::Form::Complete) return core::InertGates::complete(std::move(ids));
  return core::InertGates::incomplete_below_resume(std::move(ids));
}

WorkflowCheckpoint assemble_checkpoint(const std::string& run_id, const Workflow& workflow,
                                       const std::string& workflow_hash, OutputTable completed,
                                       const SkipTable& skipped, const InertGates& inert_gates,
                                       const ValueMap& workflow_inputs, std::uint64_t current_level,
                                       std::optional<CheckpointCyclePosition> cycle_position) {
  WorkflowCheckpoint c;
  c.checkpoint_id = Uuid::new_v4().to_string();
  c.run_id = run_id;
  c.workflow_hash = workflow_hash;
  c.created_at = utc_now_rfc3339();
  // Skipped nodes are not subtracted: with levels {a, b}, {c}, a completed and b skipped, pending
  // is b, c, and b also appears in the gate record.
  for (const auto& level : workflow.levels()) {
    for (NodeIndex index : level) {
      if (index >= workflow.node_count()) continue;
      std::string_view id = workflow.node_id(index).view();
      if (completed.find(id) != completed.end()) continue;
      c.pending_node_ids.emplace_back(id);
    }
  }
  c.completed_nodes.reserve(completed.size());
  // `completed` was taken by value, so its outputs can be moved out instead of copied.
  for (auto& [node_id, outputs] : completed) c.completed_nodes.emplace(node_id, std::move(outputs));
  c.workflow_inputs = workflow_inputs;
  c.current_level = current_level;
  c.cycle_position = cycle_position;
  CheckpointGateRecord gates;
  for (const auto& [node_id, reason] : skipped) gates.skipped.emplace(node_id, checkpoint_skip_reason(reason));
  gates.inert_gates = checkpoint_inert_gates(inert_gates);
  c.gate_record = std::move(gates);
  return c;
}

Task<void> write_checkpoint(std::shared_ptr<CheckpointStore> store, WorkflowCheckpoint checkpoint) {
  if (!store) co_return;
  // Both ids are copied first because the checkpoint is moved into save, and the warning still
  // needs them.
  std::string checkpoint_id = checkpoint.checkpoint_id;
  std::string run_id = checkpoint.run_id;
  auto saved = co_await store->save(std::move(checkpoint));
  if (!saved) {
    obs::emit(obs::Level::Warn, "verided_core::runtime", "failed to write workflow checkpoint (best-effort, continuing)",
              {{"checkpoint_id", checkpoint_id}, {"run_id", run_id}, {"error", saved.error().message()}});
  }
}

}  // namespace verided::core::engine
