// SubworkflowNode: runs a whole nested workflow as one node of an outer workflow. Its factory
// holds the registry nested workflows are built against and reads the configuration key
// "definition" (workflow definition JSON), building the nested workflow once when the node is
// created. An execution runs the nested workflow through the nested-run service its context
// lends it (workflow/nested_runs.hpp), which the engine sets for every node it runs; it
// fails when the context has none.
//
// The node and its factory are immutable; the nested workflow and the registry are shared
// read-only, so any number of executions may run at once.
#pragma once

#include <memory>

#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/workflow.hpp"

namespace verided::nodes {

class SubworkflowNode final : public workflow::Node {
 public:
  SubworkflowNode(std::shared_ptr<const workflow::Workflow> workflow, std::shared_ptr<const workflow::NodeRegistry> registry);

  std::string_view type_name() const override { return "SubworkflowNode"; }
  const std::vector<workflow::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return outputs_; }
  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const override;
  // Its outputs are the nested nodes' outputs under "<node id>.<output>"; no other name.
  std::optional<std::string> refuse_undeclared_output(std::string_view port) const override;

  const std::shared_ptr<const workflow::Workflow>& workflow() const { return workflow_; }
  const std::shared_ptr<const workflow::NodeRegistry>& registry() const { return registry_; }

 private:
  std::vector<workflow::ParamDef> inputs_;
  std::vector<workflow::ParamDef> outputs_;
  std::shared_ptr<const workflow::Workflow> workflow_;
  std::shared_ptr<const workflow::NodeRegistry> registry_;
};

class SubworkflowNodeFactory final : public workflow::NodeFactory {
 public:
  explicit SubworkflowNodeFactory(std::shared_ptr<const workflow::NodeRegistry> registry);

  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override;

  const std::shared_ptr<const workflow::NodeRegistry>& registry() const { return registry_; }

 private:
  std::shared_ptr<const workflow::NodeRegistry> registry_;
};

}  // namespace verided::nodes
