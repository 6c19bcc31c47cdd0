/*
 * Assembles a run's checkpoint from the tables it is given, then saves it through a store.
 * Assembly takes the completed outputs by value and moves them into the record. Writing first
 * tests whether the values can be stored as JSON, and only then hands the checkpoint to the store;
 * a refusal and a failed save end in the same warning and the same returned failure.
 */
#include "engine/checkpoint_writer.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "workflow/workflow.hpp"
#include "observability/diag.hpp"

namespace verided::engine {

namespace obs = verided::observability;

infra::WorkflowCheckpoint assemble_checkpoint(const std::string& run_id, const workflow::Workflow& workflow,
                                       const std::string& workflow_hash, OutputTable completed,
                                       const SkipTable& skipped, const InertGates& inert_gates,
                                       const core::ValueMap& workflow_inputs, std::uint64_t current_level,
                                       std::optional<infra::CheckpointCyclePosition> cycle_position) {
  infra::WorkflowCheckpoint c;
  c.checkpoint_id = core::Uuid::new_v4().to_string();
  c.run_id = run_id;
  c.workflow_hash = workflow_hash;
  c.created_at = core::utc_now_rfc3339();
  // Only completed nodes are left out, so a skipped node without outputs is still listed as
  // pending. With levels {a} and {b, c} and only a completed, the pending ids are b, c.
  for (const auto& level : workflow.levels()) {
    for (workflow::NodeIndex index : level) {
      if (index >= workflow.node_count()) continue;
      std::string_view id = workflow.node_id(index).view();
      if (completed.find(id) != completed.end()) continue;
      c.pending_node_ids.emplace_back(id);
    }
  }
  c.completed_nodes.reserve(completed.size());
  // The outputs are moved out of this function's own copy of the table.
  for (auto& [node_id, outputs] : completed) c.completed_nodes.emplace(node_id, std::move(outputs));
  c.workflow_inputs = workflow_inputs;
  c.current_level = current_level;
  c.cycle_position = cycle_position;
  infra::CheckpointGateRecord gates;
  gates.skipped.insert(skipped.begin(), skipped.end());
  gates.inert_gates = inert_gates;
  // Set even when both tables are empty, so the record is present in each checkpoint assembled
  // here.
  c.gate_record = std::move(gates);
  return c;
}

namespace {

// A checkpoint is JSON text: a NaN would be resumed as null and bytes as base64 text, a run
// other than the one checkpointed. Such a checkpoint is not written, and the run says why.
std::optional<std::string> unstorable(const infra::WorkflowCheckpoint& checkpoint) {
  // Stops at the first refused node, so the message names one node even if several hold such
  // values; the inputs are tested last.
  for (const auto& [node_id, outputs] : checkpoint.completed_nodes) {
    if (auto refusal = core::json::unstorable_refusal(outputs))
      return fmt::format("checkpoint not written: outputs of node '{}': {}", node_id, *refusal);
  }
  if (auto refusal = core::json::unstorable_refusal(checkpoint.workflow_inputs))
    return fmt::format("checkpoint not written: workflow inputs: {}", *refusal);
  return std::nullopt;
}

}  // namespace

async::Task<std::optional<CheckpointFailure>> write_checkpoint(std::shared_ptr<infra::CheckpointStore> store,
                                                               infra::WorkflowCheckpoint checkpoint) {
  // No store gives the same empty result as a successful save.
  if (!store) co_return std::nullopt;
  // Copied now because the checkpoint is moved into the save below, and the failure report still
  // needs these values afterwards.
  std::string checkpoint_id = checkpoint.checkpoint_id;
  std::string run_id = checkpoint.run_id;
  const std::uint64_t level = checkpoint.current_level;
  std::string error;
  if (auto refusal = unstorable(checkpoint)) {
    error = std::move(*refusal);
  } else {
    auto saved = co_await store->save(std::move(checkpoint));
    if (saved) co_return std::nullopt;
    error = saved.error().message();
  }
  CheckpointFailure failure{std::move(checkpoint_id), level, std::move(error)};
  // The id and error are read from the failure, since the locals were moved into it.
  obs::emit(obs::Level::Warn, "verided_core::runtime", "failed to write workflow checkpoint (best-effort, continuing)",
            {{"checkpoint_id", failure.checkpoint_id}, {"run_id", std::move(run_id)}, {"error", failure.error}});
  co_return failure;
}

}  // namespace verided::engine
