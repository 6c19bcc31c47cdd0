// SubworkflowNode: runs a whole nested workflow as one node of an outer workflow. Its factory
// holds the registry nested workflows are built against and reads the configuration key
// "definition" (workflow definition JSON), building the nested workflow once when the node is
// created.
//
// The node and its factory are immutable; the nested workflow and the registry are shared
// read-only, so any number of executions may run at once.
#pragma once

#include <memory>

#include "core/node.hpp"
#include "core/node_registry.hpp"
#include "core/workflow.hpp"

namespace verided::core {

class SubworkflowNode final : public Node {
 public:
  SubworkflowNode(std::shared_ptr<const Workflow> workflow, std::shared_ptr<const NodeRegistry> registry);

  std::string_view type_name() const override { return "SubworkflowNode"; }
  const std::vector<ParamDef>& input_params() const override { return inputs_; }
  const std::vector<ParamDef>& output_params() const override { return outputs_; }
  Task<NodeResult> execute(ValueMap inputs, ExecutionContext ctx) const override;

  const std::shared_ptr<const Workflow>& workflow() const { return workflow_; }
  const std::shared_ptr<const NodeRegistry>& registry() const { return registry_; }

 private:
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
  std::shared_ptr<const Workflow> workflow_;
  std::shared_ptr<const NodeRegistry> registry_;
};

class SubworkflowNodeFactory final : public NodeFactory {
 public:
  explicit SubworkflowNodeFactory(std::shared_ptr<const NodeRegistry> registry);

  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override;

  const std::shared_ptr<const NodeRegistry>& registry() const { return registry_; }

 private:
  std::shared_ptr<const NodeRegistry> registry_;
};

}  // namespace verided::core
