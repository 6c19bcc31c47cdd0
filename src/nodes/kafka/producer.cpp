// KafkaProducerNode: appends one message to a topic of the registry's broker.
#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/kafka/internal/kafka_common.hpp"
#include "nodes/kafka/kafka_nodes.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::kafka {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kProducer = "KafkaProducerNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> producer_ports(builtin::Describe d) {
  return {builtin::make_params({{"topic", K::String, true, std::nullopt, "Target Kafka topic"},
                                {"key", K::String, false, std::nullopt, "Message key for partitioning"},
                                {"value", K::String, true, std::nullopt, "Message payload"},
                                {"headers", K::Object, false, std::nullopt, "Message headers as key-value pairs"}},
                               d),
          builtin::make_params({{"sent", K::Boolean, false, std::nullopt, "Whether the message was produced successfully"},
                                {"topic", K::String, false, std::nullopt, "Topic the message was sent to"},
                                {"partition", K::Integer, false, std::nullopt, "Partition the message was written to"},
                                {"offset", K::Integer, false, std::nullopt, "Offset assigned to the message"}},
                               d)};
}

async::Task<workflow::NodeResult> produce_message(std::shared_ptr<KafkaBackend> broker, ValueMap inputs) {
  VERIDED_CO_TRY(topic, node_config::get_str(inputs, "topic"));
  const core::SharedText* value = node_config::find_string(inputs, "value");
  if (value == nullptr) co_return std::unexpected(NodeError::missing_input("value"));
  // An optional input of another kind is refused: dropped, the message would go out without it.
  VERIDED_CO_TRY(key_given, node_config::optional_text(inputs, "key"));
  std::optional<std::string> key = std::move(*key_given);
  ValueMap headers;
  if (const Value* given = inputs.find("headers"); given != nullptr && !given->is_null()) {
    if (!given->is_object()) co_return std::unexpected(node_config::wrong_kind("headers", "an object", *given));
    headers = given->as_object();
  }
  VERIDED_CO_TRY(produced,
      co_await broker->produce(std::move(*topic), std::move(key), core::SharedBytes(value->view()), std::move(headers)));
  co_return ValueMap{{"sent", Value(true)},
                     {"topic", Value(produced->topic)},
                     {"partition", Value(produced->partition)},
                     {"offset", Value(static_cast<std::int64_t>(produced->offset))}};
}

}  // namespace

void register_kafka_producer_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker) {
  builtin::register_paired_node(registry, catalogue::row(kProducer, kCategory), &producer_ports, &produce_message,
                                std::move(broker));
}

}  // namespace verided::nodes::kafka
