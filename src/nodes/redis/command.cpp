// RedisCommandNode: one command of any name against the registry's store, from the
// configuration or, per execution, from the inputs.
#include "nodes/builtin_node.hpp"
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/redis/internal/redis_common.hpp"

namespace verided::nodes::redis {

namespace {

using core::Array;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kCommandNode = "RedisCommandNode";

// `args` is of any kind: a connection may carry any value there only to order this node
// after another, and a fed value that is no Array keeps the configured arguments.
const workflow::NodeSettings& command_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "command",
       .kind = settings::SettingKind::Text,
       .read = settings::SettingRead::Both,
       .description = "Redis command (overrides config)"},
      {.key = "args", .read = settings::SettingRead::Both, .description = "Command arguments (overrides config)"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> command_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "The command response"}}, d);
}

// The arguments under `args` when they are an Array, else none.
Array args_in(const ValueMap& map) {
  const Array* args = node_config::find_array(map, "args");
  return args != nullptr ? *args : Array();
}

class RedisCommandNode final : public builtin::BuiltinNode {
 public:
  RedisCommandNode(settings::Values made, Array args, Backend backend)
      : BuiltinNode(kCommandNode, workflow::declared_inputs(command_settings(), true),
                    command_outputs(builtin::Describe::Yes)),
        made_(std::move(made)),
        args_(std::move(args)),
        backend_(std::move(backend)) {}

  // A command given overrides the configured one; one of another kind is refused rather than
  // ignored, which would run the configured command instead of the one asked for.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(command_settings(), inputs, &made_));
    if (!now->has("command")) co_return std::unexpected(NodeError::missing_input("command"));
    const Array* given = node_config::find_array(inputs, "args");
    co_return co_await run_redis_command(*backend_, now->text("command").str(), given != nullptr ? *given : args_);
  }

 private:
  settings::Values made_;
  Array args_;
  Backend backend_;
};

}  // namespace

std::unique_ptr<catalogue::Factory> command_node_factory(Backend backend) {
  return std::make_unique<catalogue::Factory>(
      settings::declared(catalogue::metadata(catalogue::row(kCommandNode, kCategory), {},
                                             command_outputs(builtin::Describe::No)),
                         command_settings()),
      [backend = std::move(backend)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(made, settings::read_when_made(kCommandNode, command_settings(), config));
        return std::make_unique<RedisCommandNode>(std::move(*made), args_in(config), backend);
      });
}

}  // namespace verided::nodes::redis
