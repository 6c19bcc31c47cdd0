/*
 * Reads a built workflow through its parallel arrays: a node index selects an id, an instance and
 * a configuration, and an edge index selects port names and graph ends. Nothing here changes the
 * workflow, and an exported definition holds its own copies of the configurations.
 */
#include "workflow/workflow.hpp"

#include "workflow/definition.hpp"

namespace verided::workflow {

std::optional<NodeIndex> Workflow::index_of(std::string_view node_id) const {
  return index_by_id_.find(ids_, node_id);
}

// Uses the levels because the topological order is empty for a cyclic workflow.
std::vector<core::SharedText> Workflow::node_ids_in_level_order() const {
  std::vector<core::SharedText> out;
  out.reserve(node_count());
  for (const auto& level : levels_) {
    for (NodeIndex n : level) out.push_back(ids_[n]);
  }
  return out;
}

WorkflowDefinition Workflow::to_definition() const {
  WorkflowDefinition d;
  d.version = "1.0";
  d.nodes.reserve(node_count());
  for (NodeIndex i = 0; i < node_count(); ++i) {
    // The type name comes from the instance, as the workflow does not keep the name the builder
    // was given.
    d.nodes.push_back(NodeDefinition{std::string(instances_[i]->type_name()), ids_[i].str(), configs_[i]});
  }
  d.connections.reserve(connection_count());
  for (EdgeIndex e = 0; e < connection_count(); ++e) {
    d.connections.push_back(ConnectionDefinition{ids_[graph_.source(e)].str(), edges_[e].source_output.str(),
                                                 ids_[graph_.target(e)].str(), edges_[e].target_input.str()});
  }
  d.enable_cycles = enable_cycles_;
  d.cycle_groups.reserve(declarations_.size());
  for (const auto& decl : declarations_) d.cycle_groups.push_back(CycleGroupDefinition::from_declaration(decl));
  return d;
}

}  // namespace verided::workflow
