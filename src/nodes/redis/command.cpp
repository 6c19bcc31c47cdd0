// RedisCommandNode: one command of any name against the registry's store, from the
// configuration or, per execution, from the inputs.
#include "nodes/builtin_node.hpp"
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/redis/internal/redis_common.hpp"

namespace verided::nodes::redis {

namespace {

using core::Array;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kCommandNode = "RedisCommandNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> command_ports(builtin::Describe d) {
  return {builtin::make_params({{"command", K::String, false, std::nullopt, "Redis command (overrides config)"},
                                {"args", ParamType::array_of(K::Any), false, std::nullopt,
                                 "Command arguments (overrides config)"}},
                               d),
          builtin::make_params({{"result", K::Any, false, std::nullopt, "The command response"}}, d)};
}

class RedisCommandNode final : public builtin::BuiltinNode {
 public:
  RedisCommandNode(const ValueMap& config, Backend backend)
      : BuiltinNode(kCommandNode, command_ports(builtin::Describe::Yes).first,
                    command_ports(builtin::Describe::Yes).second),
        command_(string_at(config, "command")),
        args_(configured_args(config)),
        backend_(std::move(backend)) {}

  // An input given overrides the configured value. A command of the wrong kind is refused
  // rather than ignored, which would run the configured command instead of the one asked
  // for; `args` that are no Array keep the configured arguments (a connection may carry any
  // value there only to order this node after another).
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(given_command, node_config::optional_text(inputs, "command"));
    std::optional<std::string> command = std::move(*given_command);
    if (!command) command = command_;
    if (!command) co_return std::unexpected(NodeError::missing_input("command"));
    const Array* given = node_config::find_array(inputs, "args");
    co_return co_await run_redis_command(*backend_, std::move(*command), given != nullptr ? *given : args_);
  }

 private:
  static Array configured_args(const ValueMap& config) {
    const Array* args = node_config::find_array(config, "args");
    return args != nullptr ? *args : Array();
  }

  std::optional<std::string> command_;
  Array args_;
  Backend backend_;
};

}  // namespace

std::unique_ptr<catalogue::Factory> command_node_factory(Backend backend) {
  auto [inputs, outputs] = command_ports(builtin::Describe::No);
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kCommandNode, kCategory), std::move(inputs), std::move(outputs)),
      [backend = std::move(backend)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        return std::make_unique<RedisCommandNode>(config, backend);
      });
}

}  // namespace verided::nodes::redis
