/*
 * Copies one input value under each of a list of branch names. The names are settled when a node
 * is created, from its configuration or else from the factory's defaults, and stay the same for
 * every execution. Executing only builds the object of copies; it starts no work for the branches.
 */
#include "core/nodes/control_flow/parallel_node.hpp"

#include "core/nodes/builtin_node.hpp"

namespace verided::core {

namespace {

using namespace builtin;
using K = ParamType::Kind;

std::vector<ParamDef> inputs(Describe d) {
  return make_params({{"data", K::Any, true, std::nullopt, "Data to fork to all branches"}}, d);
}
std::vector<ParamDef> outputs(Describe d) {
  return make_params({{"results", K::Object, false, std::nullopt, "Keys are branch names, values are copies of data"}},
                     d);
}

class ParallelNode final : public BuiltinNode {
 public:
  explicit ParallelNode(std::vector<SharedText> branches)
      : BuiltinNode("ParallelNode", inputs(Describe::Yes), outputs(Describe::Yes)), branches_(std::move(branches)) {}

  Task<NodeResult> execute(ValueMap inputs, ExecutionContext) const override {
    const Value* data = inputs.find("data");
    // Only absence is refused: a "data" that is present but null is cloned to the branches like
    // other values.
    if (data == nullptr) co_return verided::unexpected(NodeError::missing_input("data"));
    std::vector<ValueMap::Entry> copies;
    copies.reserve(branches_.size());
    // Each branch gets its own clone, so three branches cost three clones of the data. An empty
    // branch list gives an empty "results" object.
    for (const SharedText& branch : branches_) copies.emplace_back(branch, data->clone());
    ValueMap out;
    out.insert("results", Value(ValueMap::from_entries(std::move(copies))));
    co_return out;
  }

 private:
  std::vector<SharedText> branches_;
};

}  // namespace

ParallelNodeFactory::ParallelNodeFactory(std::vector<std::string> default_branches)
    : NodeFactory(builtin_metadata("ParallelNode", "Forks input data to multiple named branches", "control_flow",
                                   {"control_flow", "parallel", "fork"}, inputs(Describe::No), outputs(Describe::No))),
      default_branches_(std::move(default_branches)) {}

// Three cases are told apart. An absent "branches" takes the defaults, an array replaces them
// entirely, and another kind, null included, is refused. An empty array counts as a choice of no
// branches and does not bring the defaults back.
Result<std::unique_ptr<Node>, NodeError> ParallelNodeFactory::create(ValueMap config) const {
  std::vector<SharedText> branches;
  const Value* b = config.find("branches");
  if (b == nullptr) {
    branches.assign(default_branches_.begin(), default_branches_.end());
  } else if (const Array* names = b->if_array()) {
    branches.reserve(names->size());
    for (const Value& name : *names) {
      // One non-string element refuses the whole node: ["a", 1] fails at the 1, and the name
      // already collected is dropped with the local vector.
      if (!name.is_string()) {
        return verided::unexpected(
            NodeError::invalid_input("branches", "array of strings", "array containing " + name.to_text()));
      }
      branches.push_back(name.as_string());
    }
  } else {
    return verided::unexpected(NodeError::invalid_input("branches", "array", "non-array"));
  }
  return std::make_unique<ParallelNode>(std::move(branches));
}

}  // namespace verided::core
