/*
 * Forwards one input, or a second one when the first is absent or null, beside an output that is
 * null on every run. The settings table serves the node's inputs, the factory's metadata and the
 * key check alike, so the three cannot drift apart. Nodes are built without state, and the choice
 * is made anew in each execution.
 */
#include "nodes/control_flow/error_handler_node.hpp"

#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

const workflow::NodeSettings& error_handler_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "Primary data input"},
      {.key = "fallback_value", .description = "Fallback value when data is missing"},
  }};
  return declared;
}
std::vector<workflow::ParamDef> error_handler_outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "Forwarded data or fallback value"},
                      {"error", K::Any, false, std::nullopt,
                       "Always null: this node cannot observe errors (a failing node ends the run)"}},
                     d);
}

class ErrorHandlerNode final : public BuiltinNode {
 public:
  ErrorHandlerNode()
      : BuiltinNode("ErrorHandlerNode", workflow::declared_inputs(error_handler_settings(), true), error_handler_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    // Starts as null and stays so when neither input is supplied, which is therefore a successful
    // run and not an error.
    core::Value result;
    // The test is for null, not for truthiness: false, 0 or an empty string in "data" is forwarded
    // as it is, and the fallback is left unused.
    if (core::Value* data = inputs.find("data"); data != nullptr && !data->is_null()) {
      result = std::move(*data);
    } else if (core::Value* fallback = inputs.find("fallback_value"); fallback != nullptr) {
      result = std::move(*fallback);
    }
    core::ValueMap out;
    // Inserted on every run so that a connection reading this output finds the key.
    out.insert("error", core::Value());
    out.insert("result", std::move(result));
    co_return out;
  }
};

}  // namespace

ErrorHandlerNodeFactory::ErrorHandlerNodeFactory()
    : workflow::NodeFactory(settings::declared_metadata("ErrorHandlerNode", "Null-coalescing fallback (does not catch errors)",
                                                        "control_flow", {"control_flow", "error_handling", "fallback"},
                                                        error_handler_settings(), error_handler_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> ErrorHandlerNodeFactory::create(core::ValueMap config) const {
  // An undeclared key is refused here, before a node exists. The configuration is used for nothing
  // else in this method, and the node is built without it.
  if (auto keys = settings::check_keys("ErrorHandlerNode", error_handler_settings(), config); !keys)
    return std::unexpected(std::move(keys).error());
  return std::make_unique<ErrorHandlerNode>();
}

}  // namespace verided::nodes
