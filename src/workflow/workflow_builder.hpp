// WorkflowBuilder: the mutable description of a workflow (nodes by type, id and
// configuration, connections between ports, gated connections, the cycles switch and cycle
// declarations) and the single step, `build`, that validates it and freezes it into an
// immutable Workflow or refuses it with a BuildError. Adding never checks anything.
//
// A connection may name only ports its nodes declare: a node that declares outputs (inputs)
// is connected from (to) those alone, and any other name is an InvalidConnection naming the
// port, the node and the declared ports. A node that declares none in a direction, and a type
// tagged "passthrough" (it forwards its inputs), take any name there.
//
// A builder is a plain value owned by one thread at a time; `build` consumes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/build_error.hpp"
#include "workflow/cycle_declaration.hpp"
#include "workflow/node_registry.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "workflow/workflow.hpp"

namespace verided::workflow {

class GatePredicate;
struct WorkflowDefinition;

class WorkflowBuilder {
 public:
  struct NodeEntry {
    std::string type_name;
    std::string node_id;
    core::ValueMap config;
  };
  struct ConnectionEntry {
    std::string source_node;
    std::string source_output;
    std::string target_node;
    std::string target_input;
  };

  WorkflowBuilder() = default;

  WorkflowBuilder& add_node(std::string_view type_name, std::string_view node_id, core::ValueMap config);
  // Adds the node under a generated id (the type name in lower-case words joined by
  // underscores, "_" and a counter shared by all types) and returns that id.
  std::string add_node_auto_id(std::string_view type_name, core::ValueMap config);
  WorkflowBuilder& connect(std::string_view source_node, std::string_view source_output,
                           std::string_view target_node, std::string_view target_input);
  // Inserts a GateNode "__gate__S__O__T__I" configured with the predicate under "when",
  // wired S.O -> gate.O -> T.I.
  WorkflowBuilder& connect_when(std::string_view source_node, std::string_view source_output,
                                std::string_view target_node, std::string_view target_input,
                                const GatePredicate& when);

  bool enable_cycles() const { return enable_cycles_; }
  void set_enable_cycles(bool enabled) { enable_cycles_ = enabled; }

  const std::vector<NodeEntry>& nodes() const { return nodes_; }
  const std::vector<ConnectionEntry>& connections() const { return connections_; }
  const std::vector<CycleDeclaration>& cycle_declarations() const { return declarations_; }

  // The only way cycle declarations enter a builder.
  static WorkflowBuilder from_definition(const WorkflowDefinition& definition);
  // A snapshot of the current content; the builder is unchanged.
  WorkflowDefinition to_definition() const;

  // Validates and freezes the workflow, creating every node from the registry once. The
  // builder is spent whatever the outcome.
  Result<std::shared_ptr<const Workflow>, BuildError> build(const NodeRegistry& registry) &&;

 private:
  std::vector<NodeEntry> nodes_;
  std::vector<ConnectionEntry> connections_;
  std::vector<CycleDeclaration> declarations_;
  std::uint64_t auto_id_counter_ = 0;
  bool enable_cycles_ = false;
};

// The type name in lower-case words joined by underscores: "NoOpNode" -> "no_op_node".
// Upper-case letters (by the Unicode Uppercase property) are lower-cased with full mapping.
std::string snake_case_type_name(std::string_view type_name);

}  // namespace verided::workflow
