/*
 * Implements a node whose execution returns its input map as its output, and the factory that
 * makes it. Factory and node build their inputs and outputs from the same two functions, so the
 * registered record and a created node agree.
 */
#include "nodes/system/noop_node.hpp"

#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/system/internal/system_metadata.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;

using K = workflow::ParamType::Kind;

// Open: every key that reaches the node is forwarded, not only `data`.
const workflow::NodeSettings& noop_settings() {
  static const workflow::NodeSettings declared{
      .entries = {{.key = "data", .description = "Data to pass through unchanged"}},
      .open = true,
  };
  return declared;
}

// Names only "data", although a run also returns whatever other keys it was given.
std::vector<workflow::ParamDef> noop_outputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "The forwarded data"}}, d);
}

class NoOpNode final : public BuiltinNode {
 public:
  NoOpNode() : BuiltinNode("NoOpNode", workflow::declared_inputs(noop_settings(), true), noop_outputs(Describe::Yes)) {}

  // The map is taken by value, so the coroutine owns what it returns. An empty map comes back
  // empty; missing `data` is no error.
  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override { co_return inputs; }
};

}  // namespace

NoOpNodeFactory::NoOpNodeFactory()
    : workflow::NodeFactory(system_metadata("NoOpNode", "Pass-through node that forwards input data unchanged",
                                            {"system", "passthrough", "noop"}, noop_settings(),
                                            noop_outputs(Describe::Yes))) {}

// Open, with nothing read when made: no configuration can be refused.
Result<std::unique_ptr<workflow::Node>, workflow::NodeError> NoOpNodeFactory::create(core::ValueMap) const {
  return std::make_unique<NoOpNode>();
}

}  // namespace verided::nodes
