// Checkpoint assembly and writing: turns snapshots of a run's tables into one
// WorkflowCheckpoint and hands it, best effort, to the runtime's checkpoint store. Assembly
// is pure (no lock, no input or output); a write never fails its caller; it hands back
// what it could not write. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "engine/run_error.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/workflow_checkpoint.hpp"
#include "core/value.hpp"

namespace verided::workflow {
class Workflow;
}

namespace verided::engine {

// A new checkpoint of the run: pending ids are the workflow's node ids in level order less
// the completed ones; `skipped` is ordered by node id; the inert-gate state is kept as is.
infra::WorkflowCheckpoint assemble_checkpoint(const std::string& run_id, const workflow::Workflow& workflow,
                                       const std::string& workflow_hash, OutputTable completed,
                                       const SkipTable& skipped, const InertGates& inert_gates,
                                       const core::ValueMap& workflow_inputs, std::uint64_t current_level,
                                       std::optional<infra::CheckpointCyclePosition> cycle_position);

// Saves the checkpoint when a store is given. A failed save never fails the caller: it is
// one WARN "failed to write workflow checkpoint (best-effort, continuing)" and the failure
// handed back, for the run to report in its result.
async::Task<std::optional<CheckpointFailure>> write_checkpoint(std::shared_ptr<infra::CheckpointStore> store,
                                                               infra::WorkflowCheckpoint checkpoint);

}  // namespace verided::engine
