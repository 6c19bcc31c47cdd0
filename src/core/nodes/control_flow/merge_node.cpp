/*
 * Gathers whatever inputs arrive into one object, keeping their keys and leaving out nulls. No
 * input ports are declared, because the node accepts keys of any name and looks at every entry in
 * the map.
 */
#include "core/nodes/control_flow/merge_node.hpp"

#include "core/nodes/builtin_node.hpp"

namespace verided::core {

namespace {

using namespace builtin;
using K = ParamType::Kind;

std::vector<ParamDef> outputs(Describe d) {
  return make_params({{"merged", K::Object, false, std::nullopt, "Object containing all non-null inputs"}}, d);
}

class MergeNode final : public BuiltinNode {
 public:
  MergeNode() : BuiltinNode("MergeNode", {}, outputs(Describe::Yes)) {}

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override {
    // Entries arrive in key order, so the kept ones are already sorted.
    std::vector<ValueMap::Entry> kept;
    kept.reserve(inputs.size());
    for (const auto& entry : inputs) {
      // The loop sees entries as const, so the value is found again through the mutable map in
      // order to move it. Inputs a=1, b=null, c=3 keep a and c.
      if (!entry.second.is_null()) kept.emplace_back(entry.first, std::move(*inputs.find(entry.first.view())));
    }
    ValueMap out;
    // With no inputs, or only null ones, "merged" is an empty object and not an error.
    out.insert("merged", Value(ValueMap::from_entries(std::move(kept))));
    co_return out;
  }
};

}  // namespace

MergeNodeFactory::MergeNodeFactory()
    : NodeFactory(builtin_metadata("MergeNode", "Combines inputs from multiple sources into a single object",
                                   "control_flow", {"control_flow", "merge", "combine"}, {},
                                   outputs(Describe::No))) {}

Result<std::unique_ptr<Node>, NodeError> MergeNodeFactory::create(ValueMap) const {
  return std::make_unique<MergeNode>();
}

}  // namespace verided::core
