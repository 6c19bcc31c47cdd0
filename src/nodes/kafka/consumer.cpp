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
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"

namespace verided::nodes::kafka {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kConsumer = "KafkaConsumerNode";
constexpr std::uint64_t kDefaultMaxMessages = 10;
constexpr std::chrono::milliseconds kDefaultTimeout{5000};

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> consumer_ports(builtin::Describe d) {
  return {builtin::make_params({{"topic", K::String, true, std::nullopt, "Kafka topic to consume from"},
                                {"group_id", K::String, true, std::nullopt, "Consumer group identifier"},
                                {"max_messages", K::Integer, false, std::nullopt,
                                 "Maximum messages to consume (default: 10)"},
                                {"timeout_ms", K::Integer, false, std::nullopt, "Timeout in milliseconds (default: 5000)"}},
                               d),
          builtin::make_params({{"messages", ParamType::array_of(K::Object), false, std::nullopt,
                                 "Array of consumed message objects"},
                                {"count", K::Integer, false, std::nullopt, "Number of messages consumed"},
                                {"topic", K::String, false, std::nullopt, "Topic messages were consumed from"}},
                               d)};
}

// A negative count, read as unsigned, would take everything that remains; one of another
// kind would quietly become the default: both are refused.
Result<std::uint64_t, workflow::NodeError> max_messages(const ValueMap& inputs) {
  return node_config::bounded_count(inputs, "max_messages", kDefaultMaxMessages, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

async::Task<workflow::NodeResult> consume_batch(std::shared_ptr<KafkaBackend> broker, ValueMap inputs) {
  VERIDED_CO_TRY(topic, node_config::get_str(inputs, "topic"));
  VERIDED_CO_TRY(group_id, node_config::get_str(inputs, "group_id"));
  VERIDED_CO_TRY(limit, node_egress::wait_timeout_setting(inputs, "timeout_ms", kDefaultTimeout));
  VERIDED_CO_TRY(max, max_messages(inputs));
  auto consuming = broker->consume(*topic, std::move(*group_id), *max);
  auto raced = async::race_timer(std::move(consuming), *limit, async::CancellationToken());
  std::optional<BrokerResult<std::vector<KafkaMessage>>> answer = co_await std::move(raced);
  if (!answer) co_return std::unexpected(NodeError::timeout(*limit));
  VERIDED_CO_TRY(batch, std::move(*answer));
  core::Array messages;
  messages.reserve(batch->size());
  for (const KafkaMessage& message : *batch) messages.push_back(message_to_value(message));
  const auto count = static_cast<std::int64_t>(messages.size());
  co_return ValueMap{{"messages", Value(std::move(messages))},
                     {"count", Value(count)},
                     {"topic", Value::from_string(std::move(*topic))}};
}

}  // namespace

void register_kafka_consumer_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker) {
  builtin::register_paired_node(registry, catalogue::row(kConsumer, kCategory), &consumer_ports, &consume_batch,
                                std::move(broker));
}

}  // namespace verided::nodes::kafka
