// RedisPubSubNode: publishes to a channel of the registry's store, or fetches what was
// queued there since the last fetch. The mode is fixed at creation.
#include "nodes/function_node.hpp"
#include "nodes/redis/internal/redis_common.hpp"

namespace verided::nodes::redis {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPubSubNode = "RedisPubSubNode";

// In the order of the mode's words: publish unless set; a mode naming neither ("subscibe") is
// refused rather than published.
enum class ModeWord { Publish, Pub, Subscribe, Sub };

// The words of `mode` stand in the same order as `ModeWord`, because `publishes` casts the word's
// index to that enum; change both together. `channel` can be set at creation or per run, while
// `message` is looked up in the run's inputs.
const workflow::NodeSettings& pubsub_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "message", .description = "Message to publish (required for publish mode)"},
      {.key = "channel",
       .kind = settings::SettingKind::Text,
       .read = settings::SettingRead::Both,
       .description = "Channel name (overrides config)"},
      {.key = "mode",
       .kind = settings::SettingKind::Word,
       .read = settings::SettingRead::Construction,
       .description = "publish (pub) or subscribe (sub); the mode is fixed when the node is made",
       .default_value = Value("publish"),
       .words = {"publish", "pub", "subscribe", "sub"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> pubsub_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"result", K::Any, false, std::nullopt, "Subscriber count (publish) or messages array (subscribe)"}}, d);
}

// The word's index becomes a `ModeWord`: "pub" is 1 and publishes, "sub" is 3 and does not.
bool publishes(const settings::Values& made) {
  const auto mode = static_cast<ModeWord>(made.word("mode"));
  return mode == ModeWord::Publish || mode == ModeWord::Pub;
}

// `made` holds the mode fixed at creation, `now` this run's channel. `backend` is taken by value
// so that the coroutine's frame keeps the store alive while the command, which gets only a
// reference, is awaited.
async::Task<workflow::NodeResult> publish_or_fetch(Backend backend, const settings::Values& made, settings::Values now,
                                                   ValueMap inputs) {
  if (!now.has("channel")) co_return std::unexpected(NodeError::missing_input("channel"));
  core::Array args{now.value("channel")};
  std::string command = "SUBSCRIBE";
  if (publishes(made)) {
    // A message is needed only here; when fetching, one that was passed in is ignored. Channel
    // "news" with message "hi" sends PUBLISH news hi, otherwise just SUBSCRIBE news.
    const Value* message = inputs.find("message");
    if (message == nullptr) co_return std::unexpected(NodeError::missing_input("message"));
    args.push_back(*message);
    command = "PUBLISH";
  }
  co_return co_await run_redis_command(*backend, std::move(command), std::move(args));
}

}  // namespace

std::unique_ptr<catalogue::Factory> pubsub_node_factory(Backend backend) {
  return builtin::declared_function_factory(catalogue::row(kPubSubNode, kCategory), pubsub_settings(), &pubsub_outputs,
                                            &publish_or_fetch, std::move(backend));
}

}  // namespace verided::nodes::redis
