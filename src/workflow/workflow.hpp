// Workflow: the immutable result of a successful build. It owns the graph with the created
// node instances and their configurations, the order and levels the engine runs it in, the
// incoming-connection index the engine gathers inputs with, the condensation of its cycles and
// a copy of the cycle declarations.
//
// Never modified after the build and shared by reference-counted handles: any number of runs
// and threads read it at once without locking, and share its node instances.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/condensation.hpp"
#include "workflow/cycle_declaration.hpp"
#include "workflow/graph.hpp"
#include "workflow/node.hpp"
#include "workflow/node_id_index.hpp"
#include "core/value.hpp"

namespace verided::workflow {

struct WorkflowDefinition;

// One connection into a node, as the engine gathers inputs from it.
struct IncomingConnection {
  core::SharedText source_output;
  core::SharedText target_input;
  NodeIndex source;
};

class Workflow {
 public:
  Workflow(const Workflow&) = delete;
  Workflow& operator=(const Workflow&) = delete;

  const Digraph& graph() const { return graph_; }
  std::size_t node_count() const { return ids_.size(); }
  std::size_t connection_count() const { return edges_.size(); }

  // Node i's id, instance and configuration.
  const core::SharedText& node_id(NodeIndex i) const { return ids_[i]; }
  const Node& node(NodeIndex i) const { return *instances_[i]; }
  const core::ValueMap& node_config(NodeIndex i) const { return configs_[i]; }
  // The configuration keys node i's type reads beside its inputs (NodeMetadata::config).
  const std::vector<ParamDef>& node_config_params(NodeIndex i) const { return config_params_[i]; }
  // Whether node i's type takes keys it does not declare: a pass-through type, whose keys are
  // what it forwards; a Python callback type; a type whose declaration is open.
  bool node_takes_any_key(NodeIndex i) const { return takes_any_key_[i]; }
  std::span<const core::SharedText> node_ids() const { return ids_; }
  // The node indices in ascending order of node id (by bytes): the order of every table of a
  // run by node id. Worked out once, when the workflow is built.
  std::span<const NodeIndex> nodes_by_id() const { return by_id_; }
  std::optional<NodeIndex> index_of(std::string_view node_id) const;

  // Connection e's port names; its ends are graph().source(e) and graph().target(e).
  const core::SharedText& source_output(EdgeIndex e) const { return edges_[e].source_output; }
  const core::SharedText& target_input(EdgeIndex e) const { return edges_[e].target_input; }

  // The connections into node i, newest first.
  std::span<const IncomingConnection> incoming(NodeIndex i) const {
    return std::span<const IncomingConnection>(incoming_).subspan(incoming_offsets_[i],
                                                                  incoming_offsets_[i + 1] - incoming_offsets_[i]);
  }

  // Empty when the workflow is cyclic.
  const std::vector<NodeIndex>& topological_order() const { return topo_; }
  const std::vector<std::vector<NodeIndex>>& levels() const { return levels_; }
  // Present exactly when the workflow is cyclic.
  const std::optional<Condensation>& condensation() const { return condensation_; }
  const std::vector<CycleDeclaration>& cycle_declarations() const { return declarations_; }
  bool is_cyclic() const { return cyclic_; }
  // The builder's cycles switch, kept so that the definition written from the workflow
  // builds the same workflow again.
  bool enable_cycles() const { return enable_cycles_; }

  // Level 0's ids, then level 1's, and so on.
  std::vector<core::SharedText> node_ids_in_level_order() const;

  // The definition of this workflow: version "1.0", nodes by index with the type name their
  // instance reports, connections by index, the cycles switch and the declarations as given.
  WorkflowDefinition to_definition() const;

 private:
  friend class WorkflowBuilder;
  Workflow() = default;

  struct EdgePorts {
    core::SharedText source_output;
    core::SharedText target_input;
  };

  Digraph graph_;
  std::vector<core::SharedText> ids_;
  std::vector<std::unique_ptr<Node>> instances_;
  std::vector<core::ValueMap> configs_;
  std::vector<std::vector<ParamDef>> config_params_;
  std::vector<bool> takes_any_key_;
  std::vector<EdgePorts> edges_;
  NodeIdIndex index_by_id_;  // over ids_
  std::vector<NodeIndex> by_id_;
  std::vector<IncomingConnection> incoming_;
  std::vector<std::uint32_t> incoming_offsets_;
  std::vector<NodeIndex> topo_;
  std::vector<std::vector<NodeIndex>> levels_;
  std::optional<Condensation> condensation_;
  std::vector<CycleDeclaration> declarations_;
  bool cyclic_ = false;
  bool enable_cycles_ = false;
};

}  // namespace verided::workflow
