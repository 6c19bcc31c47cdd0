// Node input gathering and skip propagation: the inputs a node runs with (its
// configuration, the workflow inputs for a node without connections, then the values of its
// incoming connections) and the skipped source through which every route into a node passes.
// Pure functions over the workflow and the run tables; the caller serialises table access.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_error.hpp"
#include "workflow/workflow.hpp"

namespace verided::engine {

// The outputs of the nodes that have completed, by node index (empty for the others).
using OutputSlots = std::vector<std::optional<core::ValueMap>>;

// `in_cycle_precedence`: inside a declared cycle after its first iteration, an input fed
// from inside the node's cycle takes the fed-back value over any source outside it.
core::ValueMap gather_node_inputs(const workflow::Workflow& workflow, workflow::NodeIndex node, const OutputSlots& outputs,
                            const core::ValueMap& workflow_inputs, bool in_cycle_precedence);

// The refusal of `unknown` keys a node of `type_name` does not take: every name it declares
// (its inputs, then its configuration keys), with the one nearest the first unknown key.
workflow::NodeError undeclared_keys(std::string_view type_name, std::vector<std::string> unknown,
                                    const std::vector<workflow::ParamDef>& inputs,
                                    const std::vector<workflow::ParamDef>& config);

// Refuses a run input that no node without connections (the nodes the run's inputs reach)
// takes, naming the root whose declared name is nearest it, unless one of them takes any key.
// A name of the form "__name__" is a key the run itself reads (a tenant binding), no node's.
std::optional<RuntimeError> refuse_undeclared_run_inputs(const workflow::Workflow& workflow,
                                                         const core::ValueMap& workflow_inputs);

// The source named when every incoming connection starts at a skipped node: the source of
// the most recently declared connection. None when some route is live.
std::optional<std::string> transitive_gate_source(const workflow::Workflow& workflow, workflow::NodeIndex node, const SkipTable& skipped);

}  // namespace verided::engine
