/*
 * Keeps the leading items of an array and reports how many were kept. No work is done per item:
 * the loop amounts to one truncation of the input array, which is then moved to the output. A
 * missing or non-array "items" ends the node with an error, while an unusable limit does not.
 */
#include "core/nodes/control_flow/loop_node.hpp"

#include <algorithm>

#include "core/nodes/builtin_node.hpp"

namespace verided::core {

namespace {

using namespace builtin;
using K = ParamType::Kind;

// Serves both as the declared default of "max_iterations" and as the fallback in execute, which
// keeps the advertised and the effective limit equal.
constexpr std::int64_t kDefaultLimit = 100;

std::vector<ParamDef> inputs(Describe d) {
  return make_params({{"items", ParamType::array_of(K::Any), true, std::nullopt, "The array to iterate over"},
                      {"max_iterations", K::Integer, false, Value(kDefaultLimit), "Maximum number of iterations"}},
                     d);
}
std::vector<ParamDef> outputs(Describe d) {
  return make_params({{"results", ParamType::array_of(K::Any), false, std::nullopt, "Accumulated items from the loop"},
                      {"count", K::Integer, false, std::nullopt, "Number of iterations performed"}},
                     d);
}

class LoopNode final : public BuiltinNode {
 public:
  LoopNode() : BuiltinNode("LoopNode", inputs(Describe::Yes), outputs(Describe::Yes)) {}

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override {
    Value* items = inputs.find("items");
    if (items == nullptr) co_return verided::unexpected(NodeError::missing_input("items"));
    if (!items->is_array()) co_return verided::unexpected(NodeError::invalid_input("items", "array", items->to_text()));
    const Value* max = inputs.find("max_iterations");
    // A limit of another kind, such as the text "5" or the float 2.5, falls back to 100 without an
    // error.
    const std::int64_t limit = max != nullptr && max->is_integer() ? max->as_integer() : kDefaultLimit;

    Array& all = items->as_array();
    // For five items, a limit of 3 takes 3, a limit of 10 takes 5, a limit of 0 takes none and a
    // limit of -1 takes all five.
    const std::size_t take =
        limit < 0 ? all.size() : std::min(all.size(), static_cast<std::size_t>(static_cast<std::uint64_t>(limit)));
    // The count is at most the current size, so this only drops the tail and never appends default
    // elements.
    all.resize(take);
    ValueMap out;
    out.insert("count", Value(static_cast<std::int64_t>(take)));
    out.insert("results", Value(std::move(all)));
    co_return out;
  }
};

}  // namespace

LoopNodeFactory::LoopNodeFactory()
    : NodeFactory(builtin_metadata("LoopNode", "Iterates over items in an array", "control_flow",
                                   {"control_flow", "loop", "iteration"}, inputs(Describe::No),
                                   outputs(Describe::No))) {}

Result<std::unique_ptr<Node>, NodeError> LoopNodeFactory::create(ValueMap) const {
  return std::make_unique<LoopNode>();
}

}  // namespace verided::core
