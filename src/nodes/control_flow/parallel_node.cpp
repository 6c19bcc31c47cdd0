/*
 * Copies one input value under several branch names and returns the copies as a single object. The
 * factory settles the names when it creates a node, from the configuration or from its own
 * defaults, and the node keeps them unchanged. An execution then only reads those names and its
 * "data" input.
 */
#include "nodes/control_flow/parallel_node.hpp"

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;

using settings::SettingKind;
using settings::SettingRead;

const workflow::NodeSettings& parallel_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "Data to fork to all branches", .required = true},
      {.key = "branches",
       .kind = SettingKind::Texts,
       .read = SettingRead::Construction,
       .description = "The branch names the data is copied under"},
  }};
  return declared;
}
std::vector<workflow::ParamDef> parallel_outputs(Describe d) {
  return make_params({{"results", K::Object, false, std::nullopt, "Keys are branch names, values are copies of data"}},
                     d);
}

class ParallelNode final : public BuiltinNode {
 public:
  explicit ParallelNode(std::vector<core::SharedText> branches)
      : BuiltinNode("ParallelNode", workflow::declared_inputs(parallel_settings(), true), parallel_outputs(Describe::Yes)),
        branches_(std::move(branches)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Value* data = inputs.find("data");
    // Only a missing input is refused here; a "data" that is present but null passes this test and
    // is copied like another value.
    if (data == nullptr) co_return verided::unexpected(workflow::NodeError::missing_input("data"));
    core::ValueMap::Entries copies;
    copies.reserve(branches_.size());
    // Each branch gets its own clone, and the input itself is left in place because every round of
    // the loop reads it again. Branches "a" and "b" with data 7 give {"a": 7, "b": 7}; no branches
    // give an empty object.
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
    : workflow::NodeFactory(settings::declared_metadata("ParallelNode", "Forks input data to multiple named branches",
                                                        "control_flow", {"control_flow", "parallel", "fork"},
                                                        parallel_settings(), parallel_outputs(Describe::No))),
      default_branches_(std::move(default_branches)) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> ParallelNodeFactory::create(core::ValueMap config) const {
  VERIDED_TRY(made, settings::read_when_made("ParallelNode", parallel_settings(), config));
  // Configured names replace the defaults as a whole; the two lists are not joined.
  const std::vector<std::string> names = made->has("branches") ? made->texts("branches") : default_branches_;
  return std::make_unique<ParallelNode>(std::vector<core::SharedText>(names.begin(), names.end()));
}

}  // namespace verided::nodes
