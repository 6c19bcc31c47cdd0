// Judging a stored checkpoint before a run is continued from it (Runtime::resume). Pure
// functions over plain values; safe from any thread.
#pragma once

#include <optional>

#include "infra/stores/workflow_checkpoint.hpp"
#include "workflow/workflow.hpp"

namespace verided::engine {

// Why `checkpoint` cannot continue a run of `workflow`, or none when it can: a format other
// than 1 and 2; a format and gate record that contradict each other; a gate record naming a
// node the workflow lacks or one also recorded as completed; a format-1 record with a node
// below its level that did not complete (whether the run declined it is unknown).
std::optional<infra::CheckpointFault> judge_checkpoint(const infra::WorkflowCheckpoint& checkpoint, const workflow::Workflow& workflow);

}  // namespace verided::engine
