// Checkpoint assembly and writing: turns snapshots of a run's tables into one
// WorkflowCheckpoint and hands it, best effort, to the runtime's checkpoint store. Assembly
// is pure (no lock, no input or output); a write never fails its caller. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task.hpp"
#include "core/engine/run_error.hpp"
#include "core/infra/checkpoint_store.hpp"
#include "core/infra/workflow_checkpoint.hpp"
#include "core/value.hpp"

namespace verided::core {
class Workflow;
}

namespace verided::core::engine {

// A new checkpoint of the run: pending ids are the workflow's node ids in level order less
// the completed ones; `skipped` is ordered by node id; the inert-gate state is kept as is.
WorkflowCheckpoint assemble_checkpoint(const std::string& run_id, const Workflow& workflow,
                                       const std::string& workflow_hash, OutputTable completed,
                                       const SkipTable& skipped, const InertGates& inert_gates,
                                       const ValueMap& workflow_inputs, std::uint64_t current_level,
                                       std::optional<CheckpointCyclePosition> cycle_position);

// The run tables' vocabulary in the checkpoint's terms.
core::SkipReason checkpoint_skip_reason(const SkipReason& reason);
core::InertGates checkpoint_inert_gates(const InertGates& gates);

// Saves the checkpoint when a store is given; a failed save is one WARN "failed to write
// workflow checkpoint (best-effort, continuing)" and nothing else.
Task<void> write_checkpoint(std::shared_ptr<CheckpointStore> store, WorkflowCheckpoint checkpoint);

}  // namespace verided::core::engine
