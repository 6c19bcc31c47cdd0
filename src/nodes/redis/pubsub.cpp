// RedisPubSubNode: publishes to a channel of the registry's store, or fetches what was
// queued there since the last fetch. The mode is fixed at creation.
#include <array>

#include "nodes/builtin_node.hpp"
#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/redis/internal/redis_common.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::redis {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPubSubNode = "RedisPubSubNode";

enum class RedisPubSubMode { Publish, Subscribe };

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> pubsub_ports(builtin::Describe d) {
  return {builtin::make_params(
              {{"message", K::Any, false, std::nullopt, "Message to publish (required for publish mode)"},
               {"channel", K::String, false, std::nullopt, "Channel name (overrides config)"}},
              d),
          builtin::make_params(
              {{"result", K::Any, false, std::nullopt, "Subscriber count (publish) or messages array (subscribe)"}},
              d)};
}

// Publish unless set; a mode naming neither ("subscibe") is refused rather than published.
Result<RedisPubSubMode, NodeError> mode_from_config(const ValueMap& config) {
  static constexpr std::array<std::string_view, 4> kModes{"publish", "pub", "subscribe", "sub"};
  VERIDED_TRY(mode, node_config::word_or(config, "mode", kModes, 0));
  return *mode < 2 ? RedisPubSubMode::Publish : RedisPubSubMode::Subscribe;
}

class RedisPubSubNode final : public builtin::BuiltinNode {
 public:
  RedisPubSubNode(RedisPubSubMode mode, std::optional<std::string> channel, Backend backend)
      : BuiltinNode(kPubSubNode, pubsub_ports(builtin::Describe::Yes).first,
                    pubsub_ports(builtin::Describe::Yes).second),
        mode_(mode),
        channel_(std::move(channel)),
        backend_(std::move(backend)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(given_channel, node_config::optional_text(inputs, "channel"));
    std::optional<std::string> channel = std::move(*given_channel);
    if (!channel) channel = channel_;
    if (!channel) co_return std::unexpected(NodeError::missing_input("channel"));
    core::Array args{Value(std::move(*channel))};
    std::string command = "SUBSCRIBE";
    if (mode_ == RedisPubSubMode::Publish) {
      const Value* message = inputs.find("message");
      if (message == nullptr) co_return std::unexpected(NodeError::missing_input("message"));
      args.push_back(*message);
      command = "PUBLISH";
    }
    co_return co_await run_redis_command(*backend_, std::move(command), std::move(args));
  }

 private:
  RedisPubSubMode mode_;
  std::optional<std::string> channel_;
  Backend backend_;
};

}  // namespace

std::unique_ptr<catalogue::Factory> pubsub_node_factory(Backend backend) {
  auto [inputs, outputs] = pubsub_ports(builtin::Describe::No);
  return std::make_unique<catalogue::Factory>(
      catalogue::metadata(catalogue::row(kPubSubNode, kCategory), std::move(inputs), std::move(outputs)),
      [backend = std::move(backend)](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        VERIDED_TRY(mode, mode_from_config(config));
        VERIDED_TRY(channel, node_config::optional_text(config, "channel"));
        return std::make_unique<RedisPubSubNode>(*mode, std::move(*channel), backend);
      });
}

}  // namespace verided::nodes::redis
