// Small node types for the workflow-model tests: a pass-through node whose registered name
// and reported type name may differ, and a registry holding the names the tests use.
#pragma once

#include <memory>
#include <string>

#include "workflow/gate.hpp"
#include "nodes/control_flow/gate_node.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::workflow::testing {

class PassNode final : public Node {
 public:
  explicit PassNode(std::string type_name) : type_name_(std::move(type_name)) {}
  std::string_view type_name() const override { return type_name_; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  async::Task<NodeResult> execute(core::ValueMap inputs, ExecutionContext) const override { co_return inputs; }

 private:
  std::string type_name_;
  std::vector<ParamDef> params_;
};

// Registered as `registered`; its instances report `reported`. A configuration holding
// "refuse" fails creation with an InvalidInput error.
class PassFactory final : public NodeFactory {
 public:
  PassFactory(std::string registered, std::string reported)
      : NodeFactory(NodeMetadata{.type_name = std::move(registered)}), reported_(std::move(reported)) {}

  Result<std::unique_ptr<Node>, NodeError> create(core::ValueMap config) const override {
    if (config.contains("refuse")) return unexpected(NodeError::invalid_input("refuse", "nothing", "something"));
    return std::unique_ptr<Node>(std::make_unique<PassNode>(reported_));
  }

 private:
  std::string reported_;
};

// NoOpNode, LogNode, the real GateNode and AliasNode (whose instances report "OtherNode").
inline std::shared_ptr<NodeRegistry> test_registry() {
  auto registry = std::make_shared<NodeRegistry>();
  (void)registry->register_factory(nodes::make_gate_node_factory());
  for (const char* name : {"NoOpNode", "LogNode"}) {
    (void)registry->register_factory(std::make_unique<PassFactory>(name, name));
  }
  (void)registry->register_factory(std::make_unique<PassFactory>("AliasNode", "OtherNode"));
  return registry;
}

}  // namespace verided::workflow::testing
