/*
 * Hands back one of two input values, chosen by the truthiness of a third. The helpers below build
 * the port lists twice over: with descriptions for the nodes, without them for the metadata the
 * factory registers. Execution insists only on the condition being there, since an absent branch
 * value becomes a default Value instead of an error.
 */
#include "core/nodes/control_flow/conditional_node.hpp"

#include "core/nodes/builtin_node.hpp"

namespace verided::core {

namespace {

using namespace builtin;
using K = ParamType::Kind;

std::vector<ParamDef> inputs(Describe d) {
  return make_params({{"condition", K::Any, true, std::nullopt, "The condition to evaluate for truthiness"},
                      {"if_value", K::Any, false, std::nullopt, "Value returned when condition is truthy"},
                      {"else_value", K::Any, false, std::nullopt, "Value returned when condition is falsy"}},
                     d);
}
std::vector<ParamDef> outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "The selected value based on the condition"}}, d);
}

class ConditionalNode final : public BuiltinNode {
 public:
  ConditionalNode() : BuiltinNode("ConditionalNode", inputs(Describe::Yes), outputs(Describe::Yes)) {}

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override {
    const Value* condition = inputs.find("condition");
    if (condition == nullptr) co_return verided::unexpected(NodeError::missing_input("condition"));
    // The map is owned by this call, so the chosen value can be moved out rather than copied. With
    // a truthy condition and only "else_value" supplied, the lookup gives null and "result" holds
    // a default Value.
    Value* chosen = inputs.find(condition->truthy() ? "if_value" : "else_value");
    ValueMap out;
    out.insert("result", chosen != nullptr ? std::move(*chosen) : Value());
    co_return out;
  }
};

}  // namespace

ConditionalNodeFactory::ConditionalNodeFactory()
    : NodeFactory(builtin_metadata("ConditionalNode", "If/else branching based on truthiness", "control_flow",
                                   {"control_flow", "conditional", "if_else"}, inputs(Describe::No),
                                   outputs(Describe::No))) {}

Result<std::unique_ptr<Node>, NodeError> ConditionalNodeFactory::create(ValueMap) const {
  return std::make_unique<ConditionalNode>();
}

}  // namespace verided::core
