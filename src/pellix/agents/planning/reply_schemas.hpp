// The JSON schemas the planning engines send with their structured requests, so that the
// model answers in a shape their readers know. Each call builds the value afresh; objects
// keep their members in name order, so a written schema lists them ascending.
//
// Pure functions; any thread.
#pragma once

#include "core/json/json.hpp"

namespace verided::pellix::agents {

// {"subtasks": [{description, capabilities, complexity in [0.0, 1.0], dependencies,
// required_context_keys}]}, every member of a subtask required.
core::json::Json decomposition_schema();
// {name, description, capabilities, tool_ids, system_prompt}; the prompt is not required.
core::json::Json design_schema();
// {category, root_cause, suggested_strategy, retryable, context}, all required.
core::json::Json diagnosis_schema();
// {strategy, description, actions}; every action member offered to every action type,
// only "type" required.
core::json::Json recomposition_schema();
// {name, edges: [{from_index, to_index, edge_type}], optional_nodes}.
core::json::Json composition_schema();

}  // namespace verided::pellix::agents
