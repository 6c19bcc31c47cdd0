/*
 * Returns one of two input values, chosen by the truthiness of a third. A single settings table
 * supplies the node's declared inputs, the factory's metadata and the key check in create, so a
 * key added there reaches all three. The node keeps no values of its own: create checks the
 * configuration and execute works from the inputs it is handed.
 */
#include "nodes/control_flow/conditional_node.hpp"

#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

// Only the condition is required; a branch value may be left out.
const workflow::NodeSettings& conditional_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "condition", .description = "The condition to evaluate for truthiness", .required = true},
      {.key = "if_value", .description = "Value returned when condition is truthy"},
      {.key = "else_value", .description = "Value returned when condition is falsy"},
  }};
  return declared;
}
std::vector<workflow::ParamDef> conditional_outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "The selected value based on the condition"}}, d);
}

class ConditionalNode final : public BuiltinNode {
 public:
  ConditionalNode()
      : BuiltinNode("ConditionalNode", workflow::declared_inputs(conditional_settings(), true), conditional_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Value* condition = inputs.find("condition");
    // Only absence is an error. A condition that is present, even as null, goes on to be judged by
    // its truthiness.
    if (condition == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("condition"));
    core::Value* chosen = inputs.find(condition->truthy() ? "if_value" : "else_value");
    core::ValueMap out;
    // A missing branch gives null and never falls back to the other one: a truthy condition with
    // only "else_value" supplied returns null. The move is allowed because this call owns its
    // inputs.
    out.insert("result", chosen != nullptr ? std::move(*chosen) : core::Value());
    co_return out;
  }
};

}  // namespace

ConditionalNodeFactory::ConditionalNodeFactory()
    : workflow::NodeFactory(settings::declared_metadata("ConditionalNode", "If/else branching based on truthiness",
                                                        "control_flow", {"control_flow", "conditional", "if_else"},
                                                        conditional_settings(), conditional_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> ConditionalNodeFactory::create(core::ValueMap config) const {
  if (auto keys = settings::check_keys("ConditionalNode", conditional_settings(), config); !keys)
    return std::unexpected(std::move(keys).error());
  return std::make_unique<ConditionalNode>();
}

}  // namespace verided::nodes
