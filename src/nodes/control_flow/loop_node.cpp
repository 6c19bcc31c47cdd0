#include "nodes/control_flow/loop_node.hpp"

#include <algorithm>

#include "nodes/builtin_node.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

constexpr std::int64_t kDefaultLimit = 100;

std::vector<workflow::ParamDef> loop_inputs(Describe d) {
  return make_params({{"items", workflow::ParamType::array_of(K::Any), true, std::nullopt, "The array to iterate over"},
                      {"max_iterations", K::Integer, false, core::Value(kDefaultLimit), "Maximum number of iterations"}},
                     d);
}
std::vector<workflow::ParamDef> loop_outputs(Describe d) {
  return make_params({{"results", workflow::ParamType::array_of(K::Any), false, std::nullopt, "Accumulated items from the loop"},
                      {"count", K::Integer, false, std::nullopt, "Number of iterations performed"}},
                     d);
}

class LoopNode final : public BuiltinNode {
 public:
  LoopNode() : BuiltinNode("LoopNode", loop_inputs(Describe::Yes), loop_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    core::Value* items = inputs.find("items");
    if (items == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("items"));
    if (!items->is_array()) co_return verided::unexpected(workflow::NodeError::invalid_input("items", "array", items->to_text()));
    const core::Value* max = inputs.find("max_iterations");
    const std::int64_t limit = max != nullptr && max->is_integer() ? max->as_integer() : kDefaultLimit;

    core::Array& all = items->as_array();
    const std::size_t take =
        limit < 0 ? all.size() : std::min(all.size(), static_cast<std::size_t>(static_cast<std::uint64_t>(limit)));
    all.resize(take);
    core::ValueMap out;
    out.insert("count", core::Value(static_cast<std::int64_t>(take)));
    out.insert("results", core::Value(std::move(all)));
    co_return out;
  }
};

}  // namespace

LoopNodeFactory::LoopNodeFactory()
    : workflow::NodeFactory(builtin_metadata("LoopNode", "Iterates over items in an array", "control_flow",
                                   {"control_flow", "loop", "iteration"}, loop_inputs(Describe::No),
                                   loop_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> LoopNodeFactory::create(core::ValueMap) const {
  return std::make_unique<LoopNode>();
}

}  // namespace verided::nodes
