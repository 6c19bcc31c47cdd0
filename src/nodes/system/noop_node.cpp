#include "nodes/system/noop_node.hpp"

#include "nodes/builtin_node.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;

using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> noop_inputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Data to pass through unchanged"}}, d);
}
std::vector<workflow::ParamDef> noop_outputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "The forwarded data"}}, d);
}

class NoOpNode final : public BuiltinNode {
 public:
  NoOpNode() : BuiltinNode("NoOpNode", noop_inputs(Describe::Yes), noop_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override { co_return inputs; }
};

}  // namespace

NoOpNodeFactory::NoOpNodeFactory()
    : workflow::NodeFactory(builtin_metadata("NoOpNode", "Pass-through node that forwards input data unchanged", "system",
                                   {"system", "passthrough", "noop"}, noop_inputs(Describe::Yes),
                                   noop_outputs(Describe::Yes))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> NoOpNodeFactory::create(core::ValueMap) const {
  return std::make_unique<NoOpNode>();
}

}  // namespace verided::nodes
