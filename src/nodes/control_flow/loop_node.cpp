/*
 * Takes the first items of an array, up to a limit, and returns them with their count. One
 * settings table feeds the factory's metadata, the node's declared inputs and the checks made at
 * creation and at each run. The factory reads the configuration only to refuse a bad one, and the
 * node it makes holds no values of its own, so each execution works from its inputs alone.
 */
#include "nodes/control_flow/loop_node.hpp"

#include <algorithm>
#include <cstdint>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;
using settings::SettingKind;
using settings::SettingRead;

const workflow::NodeSettings& loop_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "items", .kind = SettingKind::Array, .description = "The array to iterate over", .required = true},
      // A negative bound would take every item: only a count is read.
      {.key = "max_iterations",
       .kind = SettingKind::Count,
       .description = "Maximum number of iterations",
       .default_value = core::Value(100)},
  }};
  return declared;
}
std::vector<workflow::ParamDef> loop_outputs(Describe d) {
  return make_params({{"results", workflow::ParamType::array_of(K::Any), false, std::nullopt, "Accumulated items from the loop"},
                      {"count", K::Integer, false, std::nullopt, "Number of iterations performed"}},
                     d);
}

class LoopNode final : public BuiltinNode {
 public:
  LoopNode()
      : BuiltinNode("LoopNode", workflow::declared_inputs(loop_settings(), true), loop_outputs(Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    // This has to come first: "items" is declared as a required array, and the next line
    // dereferences the lookup without a check of its own.
    VERIDED_CO_TRY(now, settings::read_when_run(loop_settings(), inputs));
    core::Array& all = inputs.find("items")->as_array();
    // The smaller of the two bounds wins: 250 items with a limit of 100 give 100, 3 items give 3,
    // and a limit of 0 gives an empty result.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(all.size(), now->count("max_iterations")));
    // Shrinks the array in place, so the kept items are moved to the output rather than copied.
    all.resize(take);
    core::ValueMap out;
    out.insert("count", core::Value(static_cast<std::int64_t>(take)));
    out.insert("results", core::Value(std::move(all)));
    co_return out;
  }
};

}  // namespace

LoopNodeFactory::LoopNodeFactory()
    : workflow::NodeFactory(settings::declared_metadata("LoopNode", "Iterates over items in an array", "control_flow",
                                                        {"control_flow", "loop", "iteration"}, loop_settings(),
                                                        loop_outputs(Describe::No))) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> LoopNodeFactory::create(core::ValueMap config) const {
  if (auto made = settings::read_when_made("LoopNode", loop_settings(), config); !made)
    return std::unexpected(std::move(made).error());
  return std::make_unique<LoopNode>();
}

}  // namespace verided::nodes
