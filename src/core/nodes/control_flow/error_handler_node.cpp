/*
 * Picks the first usable of two inputs: "data" unless it is absent or null, then "fallback_value".
 * It is a plain selection over the node's own inputs, and no path through execute returns an
 * error. The factory registers the ports without descriptions, and the nodes carry them with
 * descriptions.
 */
#include "core/nodes/control_flow/error_handler_node.hpp"

#include "core/nodes/builtin_node.hpp"

namespace verided::core {

namespace {

using namespace builtin;
using K = ParamType::Kind;

std::vector<ParamDef> inputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Primary data input"},
                      {"fallback_value", K::Any, false, std::nullopt, "Fallback value when data is missing"}},
                     d);
}
std::vector<ParamDef> outputs(Describe d) {
  return make_params({{"result", K::Any, false, std::nullopt, "Forwarded data or fallback value"},
                      {"error", K::Any, false, std::nullopt,
                       "Always null: this node cannot observe errors (a failing node ends the run)"}},
                     d);
}

class ErrorHandlerNode final : public BuiltinNode {
 public:
  ErrorHandlerNode() : BuiltinNode("ErrorHandlerNode", inputs(Describe::Yes), outputs(Describe::Yes)) {}

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override {
    Value result;
    // Only nullness is tested, not truthiness: a "data" of 0 or false is kept, while a null "data"
    // with a fallback of 5 gives 5.
    if (Value* data = inputs.find("data"); data != nullptr && !data->is_null()) {
      result = std::move(*data);
    } else if (Value* fallback = inputs.find("fallback_value"); fallback != nullptr) {
      // The fallback is forwarded as it is, even when it is null. If it is absent too, result
      // stays a default Value.
      result = std::move(*fallback);
    }
    ValueMap out;
    // Both keys are written on every run, so the output has the same shape whichever source
    // supplied the result.
    out.insert("error", Value());
    out.insert("result", std::move(result));
    co_return out;
  }
};

}  // namespace

ErrorHandlerNodeFactory::ErrorHandlerNodeFactory()
    : NodeFactory(builtin_metadata("ErrorHandlerNode", "Null-coalescing fallback (does not catch errors)",
                                   "control_flow", {"control_flow", "error_handling", "fallback"},
                                   inputs(Describe::No), outputs(Describe::No))) {}

Result<std::unique_ptr<Node>, NodeError> ErrorHandlerNodeFactory::create(ValueMap) const {
  return std::make_unique<ErrorHandlerNode>();
}

}  // namespace verided::core
