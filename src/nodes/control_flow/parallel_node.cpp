#include "nodes/control_flow/parallel_node.hpp"

#include "nodes/builtin_node.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

std::vector<workflow::ParamDef> parallel_inputs(Describe d) {
  return make_params({{"data", K::Any, true, std::nullopt, "Data to fork to all branches"}}, d);
}
std::vector<workflow::ParamDef> parallel_outputs(Describe d) {
  return make_params({{"results", K::Object, false, std::nullopt, "Keys are branch names, values are copies of data"}},
                     d);
}

class ParallelNode final : public BuiltinNode {
 public:
  explicit ParallelNode(std::vector<core::SharedText> branches)
      : BuiltinNode("ParallelNode", parallel_inputs(Describe::Yes), parallel_outputs(Describe::Yes)),
        branches_(std::move(branches)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Value* data = inputs.find("data");
    if (data == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("data"));
    core::ValueMap::Entries copies;
    copies.reserve(branches_.size());
    for (const core::SharedText& branch : branches_) copies.emplace_back(branch, data->clone());
    core::ValueMap out;
    out.insert("results", core::Value(core::ValueMap::from_entries(std::move(copies))));
    co_return out;
  }

 private:
  std::vector<core::SharedText> branches_;
};

}  // namespace

ParallelNodeFactory::ParallelNodeFactory(std::vector<std::string> default_branches)
    : workflow::NodeFactory(with_config(builtin_metadata("ParallelNode", "Forks input data to multiple named branches",
                                                         "control_flow", {"control_flow", "parallel", "fork"},
                                                         parallel_inputs(Describe::No), parallel_outputs(Describe::No)),
                                        {"branches"})),
      default_branches_(std::move(default_branches)) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> ParallelNodeFactory::create(core::ValueMap config) const {
  std::vector<core::SharedText> branches;
  const core::Value* b = config.find("branches");
  if (b == nullptr) {
    branches.assign(default_branches_.begin(), default_branches_.end());
  } else if (const core::Array* names = b->if_array()) {
    branches.reserve(names->size());
    for (const core::Value& name : *names) {
      if (!name.is_string()) {
        return verided::unexpected(
            workflow::NodeError::invalid_input("branches", "array of strings", "array containing " + name.to_text()));
      }
      branches.push_back(name.as_string());
    }
  } else {
    return verided::unexpected(workflow::NodeError::invalid_input("branches", "array", "non-array"));
  }
  return std::make_unique<ParallelNode>(std::move(branches));
}

}  // namespace verided::nodes
