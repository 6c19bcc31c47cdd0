#include "nodes/control_flow/error_handler_node.hpp"

#include "nodes/builtin_node.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> error_handler_inputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Primary data input"},
                      {"fallback_value", K::Any, false, std::nullopt, "Fallback value when data is missing"}},
                     d);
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
      : BuiltinNode("ErrorHandlerNode", error_handler_inputs(Describe::Yes), error_handler_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    core::Value result;
    if (core::Value* data = inputs.find("data"); data != nullptr && !data->is_null()) {
      result = std::move(*data);
    } else if (core::Value* fallback = inputs.find("fallback_value"); fallback != nullptr) {
      result = std::move(*fallback);
    }
    core::ValueMap out;
    out.insert("error", core::Value());
    out.insert("result", std::move(result));
    co_return out;
  }
};

}  // namespace

ErrorHandlerNodeFactory::ErrorHandlerNodeFactory()
    : workflow::NodeFactory(builtin_metadata("ErrorHandlerNode", "Null-coalescing fallback (does not catch errors)",
                                   "control_flow", {"control_flow", "error_handling", "fallback"},
                                   error_handler_inputs(Describe::No), error_handler_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> ErrorHandlerNodeFactory::create(core::ValueMap) const {
  return std::make_unique<ErrorHandlerNode>();
}

}  // namespace verided::nodes
