/*
 * Returns its input map as the output map, doing no checks on the way, so an empty map simply
 * yields an empty map.
 */
#include "core/nodes/system/noop_node.hpp"

#include "core/nodes/builtin_node.hpp"

namespace verided::core {

namespace {

using namespace builtin;

using K = ParamType::Kind;

std::vector<ParamDef> inputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Data to pass through unchanged"}}, d);
}
// Only "data" is declared, yet execute also lets undeclared keys through.
std::vector<ParamDef> outputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "The forwarded data"}}, d);
}

class NoOpNode final : public BuiltinNode {
 public:
  NoOpNode() : BuiltinNode("NoOpNode", inputs(Describe::Yes), outputs(Describe::Yes)) {}

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override { co_return inputs; }
};

}  // namespace

// The metadata asks for port descriptions here too, so the registered ports match those the nodes
// carry.
NoOpNodeFactory::NoOpNodeFactory()
    : NodeFactory(builtin_metadata("NoOpNode", "Pass-through node that forwards input data unchanged", "system",
                                   {"system", "passthrough", "noop"}, inputs(Describe::Yes),
                                   outputs(Describe::Yes))) {}

Result<std::unique_ptr<Node>, NodeError> NoOpNodeFactory::create(ValueMap) const {
  return std::make_unique<NoOpNode>();
}

}  // namespace verided::core
