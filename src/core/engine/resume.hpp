// Judging a stored checkpoint before a run is continued from it (Runtime::resume). Pure
// functions over plain values; safe from any thread.
#pragma once

#include <optional>

#include "core/infra/workflow_checkpoint.hpp"
#include "core/workflow.hpp"

namespace verided::core::engine {

// Why `checkpoint` cannot continue a run of `workflow`, or none when it can: a format other
// than 1 and 2; a format and gate record that contradict each other; a gate record naming a
// node the workflow lacks or one also recorded as completed; a format-1 record with a node
// below its level that did not complete (whether the run declined it is unknown).
std::optional<CheckpointFault> judge_checkpoint(const WorkflowCheckpoint& checkpoint, const Workflow& workflow);

}  // namespace verided::core::engine
