/*
 * Collects the inputs that are not null into one object under "merged". The factory declares an
 * open set of settings and ignores its configuration, and the node declares no inputs, so the keys
 * of the result are simply those that reach an execution.
 */
#include "nodes/control_flow/merge_node.hpp"

#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> merge_outputs(Describe d) {
  return make_params({{"merged", K::Object, false, std::nullopt, "Object containing all non-null inputs"}}, d);
}

class MergeNode final : public BuiltinNode {
 public:
  MergeNode() : BuiltinNode("MergeNode", {}, merge_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    // Entries arrive in key order, so the kept ones are already sorted.
    core::ValueMap::Entries kept;
    // Reserves for the case where no input is null.
    kept.reserve(inputs.size());
    for (const auto& entry : inputs) {
      // The loop sees entries as const, so the value is looked up again through the mutable map to
      // be moved out. The null test must come before the move, and the key is copied because the
      // map still owns it. With a = 1 and b = null, only a is kept.
      if (!entry.second.is_null()) kept.emplace_back(entry.first, std::move(*inputs.find(entry.first.view())));
    }
    core::ValueMap out;
    out.insert("merged", core::Value(core::ValueMap::from_entries(std::move(kept))));
    co_return out;
  }
};

}  // namespace

MergeNodeFactory::MergeNodeFactory()
    : workflow::NodeFactory(settings::declared_metadata("MergeNode", "Combines inputs from multiple sources into a single object",
                                                        "control_flow", {"control_flow", "merge", "combine"},
                                                        // It gathers whatever reaches it: every key is its own.
                                                        workflow::NodeSettings{.open = true}, merge_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> MergeNodeFactory::create(core::ValueMap) const {
  return std::make_unique<MergeNode>();
}

}  // namespace verided::nodes
