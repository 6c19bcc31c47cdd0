#include "engine/checkpoint_writer.hpp"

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
  for (const auto& level : workflow.levels()) {
    for (workflow::NodeIndex index : level) {
      if (index >= workflow.node_count()) continue;
      std::string_view id = workflow.node_id(index).view();
      if (completed.find(id) != completed.end()) continue;
      c.pending_node_ids.emplace_back(id);
    }
  }
  c.completed_nodes.reserve(completed.size());
  for (auto& [node_id, outputs] : completed) c.completed_nodes.emplace(node_id, std::move(outputs));
  c.workflow_inputs = workflow_inputs;
  c.current_level = current_level;
  c.cycle_position = cycle_position;
  infra::CheckpointGateRecord gates;
  gates.skipped.insert(skipped.begin(), skipped.end());
  gates.inert_gates = inert_gates;
  c.gate_record = std::move(gates);
  return c;
}

async::Task<std::optional<CheckpointFailure>> write_checkpoint(std::shared_ptr<infra::CheckpointStore> store,
                                                               infra::WorkflowCheckpoint checkpoint) {
  if (!store) co_return std::nullopt;
  std::string checkpoint_id = checkpoint.checkpoint_id;
  std::string run_id = checkpoint.run_id;
  const std::uint64_t level = checkpoint.current_level;
  auto saved = co_await store->save(std::move(checkpoint));
  if (saved) co_return std::nullopt;
  CheckpointFailure failure{std::move(checkpoint_id), level, saved.error().message()};
  obs::emit(obs::Level::Warn, "verided_core::runtime", "failed to write workflow checkpoint (best-effort, continuing)",
            {{"checkpoint_id", failure.checkpoint_id}, {"run_id", std::move(run_id)}, {"error", failure.error}});
  co_return failure;
}

}  // namespace verided::engine
