#include "nodes/control_flow/conditional_node.hpp"

#include "nodes/builtin_node.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> conditional_inputs(Describe d) {
  return make_params({{"condition", K::Any, true, std::nullopt, "The condition to evaluate for truthiness"},
                      {"if_value", K::Any, false, std::nullopt, "Value returned when condition is truthy"},
                      {"else_value", K::Any, false, std::nullopt, "Value returned when condition is falsy"}},
                     d);
}
std::vector<workflow::ParamDef> conditional_outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "The selected value based on the condition"}}, d);
}

class ConditionalNode final : public BuiltinNode {
 public:
  ConditionalNode()
      : BuiltinNode("ConditionalNode", conditional_inputs(Describe::Yes), conditional_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Value* condition = inputs.find("condition");
    if (condition == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("condition"));
    core::Value* chosen = inputs.find(condition->truthy() ? "if_value" : "else_value");
    core::ValueMap out;
    out.insert("result", chosen != nullptr ? std::move(*chosen) : core::Value());
    co_return out;
  }
};

}  // namespace

ConditionalNodeFactory::ConditionalNodeFactory()
    : workflow::NodeFactory(builtin_metadata("ConditionalNode", "If/else branching based on truthiness", "control_flow",
                                   {"control_flow", "conditional", "if_else"}, conditional_inputs(Describe::No),
                                   conditional_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> ConditionalNodeFactory::create(core::ValueMap) const {
  return std::make_unique<ConditionalNode>();
}

}  // namespace verided::nodes
