// KafkaConsumerNode: reads the next batch of a topic for a consumer group. It never waits
// for messages to arrive: it takes what the broker holds beyond the group's offset. The
// consume itself is bounded by `timeout_ms` (5 s by default; 0 takes only an answer that is
// at hand): a broker that does not answer in time ends the run with the time-out error.
#include <limits>

#include "async/cancellation_token.hpp"
#include "async/timed_race.hpp"
#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/kafka/internal/kafka_common.hpp"
#include "nodes/kafka/kafka_nodes.hpp"
#include "nodes/node_egress.hpp"

namespace verided::nodes::kafka {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kConsumer = "KafkaConsumerNode";
constexpr std::int64_t kDefaultMaxMessages = 10;
constexpr std::chrono::milliseconds kDefaultTimeout{5000};

// A negative count, read as unsigned, would take everything that remains; one of another
// kind would quietly become the default: both are refused.
const workflow::NodeSettings& consumer_settings() {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  static const workflow::NodeSettings declared{{
      {.key = "topic", .kind = settings::SettingKind::Text, .description = "Kafka topic to consume from", .required = true},
      {.key = "group_id", .kind = settings::SettingKind::Text, .description = "Consumer group identifier", .required = true},
      {.key = "max_messages",
       .kind = settings::SettingKind::Count,
       .description = "Maximum messages to consume (default: 10)",
       .default_value = Value(kDefaultMaxMessages),
       .max_integer = kMost},
      // Read by the shared time-out reader, whose refusal names the unit (null included).
      {.key = "timeout_ms", .description = "Timeout in milliseconds (default: 5000)"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> consumer_outputs(builtin::Describe d) {
  return builtin::make_params({{"messages", ParamType::array_of(K::Object), false, std::nullopt,
                                "Array of consumed message objects"},
                               {"count", K::Integer, false, std::nullopt, "Number of messages consumed"},
                               {"topic", K::String, false, std::nullopt, "Topic messages were consumed from"}},
                              d);
}

async::Task<workflow::NodeResult> consume_batch(std::shared_ptr<KafkaBackend> broker, const settings::Values&,
                                                settings::Values now, ValueMap inputs) {
  VERIDED_CO_TRY(given_limit, node_egress::wait_timeout_setting(inputs, "timeout_ms", kDefaultTimeout));
  const std::chrono::milliseconds limit = *given_limit;
  auto consuming = broker->consume(now.text("topic").str(), now.text("group_id").str(), now.count("max_messages"));
  auto raced = async::race_timer(std::move(consuming), limit, async::CancellationToken());
  std::optional<BrokerResult<std::vector<KafkaMessage>>> answer = co_await std::move(raced);
  if (!answer) co_return std::unexpected(NodeError::timeout(limit));
  VERIDED_CO_TRY(batch, std::move(*answer));
  core::Array messages;
  messages.reserve(batch->size());
  for (const KafkaMessage& message : *batch) messages.push_back(message_to_value(message));
  const auto count = static_cast<std::int64_t>(messages.size());
  co_return ValueMap{{"messages", Value(std::move(messages))}, {"count", Value(count)}, {"topic", now.value("topic")}};
}

}  // namespace

void register_kafka_consumer_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker) {
  builtin::register_declared_function_node(registry, catalogue::row(kConsumer, kCategory), consumer_settings(),
                                          &consumer_outputs, &consume_batch, std::move(broker));
}

}  // namespace verided::nodes::kafka
