#include "nodes/control_flow/wait_node.hpp"

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_settings.hpp"

namespace verided::nodes {

namespace {

using namespace builtin;
using K = workflow::ParamType::Kind;
using settings::SettingKind;
using settings::SettingRead;

workflow::NodeSettings wait_settings(std::uint64_t default_delay_ms) {
  return {{
      {.key = "data", .description = "Data forwarded after the delay"},
      {.key = "duration_ms",
       .kind = SettingKind::Count,
       .read = SettingRead::Both,
       .description = "Delay in milliseconds (overrides configured default)",
       .default_value = core::Value(core::saturating_narrow<std::int64_t>(default_delay_ms))},
  }};
}
std::vector<workflow::ParamDef> wait_outputs(Describe d) {
  return make_params({{"data", K::Any, false, std::nullopt, "Forwarded input data"}}, d);
}

class WaitNode final : public BuiltinNode {
 public:
  WaitNode(std::shared_ptr<const workflow::NodeSettings> declared, settings::Values made)
      : BuiltinNode("WaitNode", workflow::declared_inputs(*declared, true), wait_outputs(Describe::Yes)),
        declared_(std::move(declared)),
        made_(std::move(made)) {}

  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(*declared_, inputs, &made_));
    co_await wait_millis(now->count("duration_ms"));
    core::Value* data = inputs.find("data");
    core::ValueMap out;
    out.insert("data", data != nullptr ? std::move(*data) : core::Value());
    co_return out;
  }

 private:
  std::shared_ptr<const workflow::NodeSettings> declared_;
  settings::Values made_;
};

}  // namespace

WaitNodeFactory::WaitNodeFactory(std::uint64_t default_delay_ms)
    : workflow::NodeFactory(settings::declared_metadata("WaitNode", "Delays execution for a specified duration",
                                                        "control_flow", {"control_flow", "wait", "delay"},
                                                        wait_settings(default_delay_ms), wait_outputs(Describe::No))),
      default_delay_ms_(default_delay_ms),
      declared_(std::make_shared<const workflow::NodeSettings>(*metadata().settings)) {}

Result<std::unique_ptr<workflow::Node>, workflow::NodeError> WaitNodeFactory::create(core::ValueMap config) const {
  VERIDED_TRY(made, settings::read_when_made("WaitNode", *declared_, config));
  return std::make_unique<WaitNode>(declared_, std::move(*made));
}

}  // namespace verided::nodes
