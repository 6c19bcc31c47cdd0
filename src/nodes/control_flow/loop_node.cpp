#include "nodes/control_flow/loop_node.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"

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
    // A negative bound would take every item; one of another kind would quietly be the
    // default: both are refused.
    auto limit = node_config::bounded_count(inputs, "max_iterations", static_cast<std::uint64_t>(kDefaultLimit),
                                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!limit) co_return verided::unexpected(std::move(limit).error());

    core::Array& all = items->as_array();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(all.size(), *limit));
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
