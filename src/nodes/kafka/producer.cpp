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

// An optional setting of another kind is refused: dropped, the message would go out without it.
const workflow::NodeSettings& producer_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "topic", .kind = settings::SettingKind::Text, .description = "Target Kafka topic", .required = true},
      {.key = "key", .kind = settings::SettingKind::Text, .description = "Message key for partitioning"},
      {.key = "value", .kind = settings::SettingKind::Text, .description = "Message payload", .required = true},
      {.key = "headers", .kind = settings::SettingKind::Object, .description = "Message headers as key-value pairs"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> producer_outputs(builtin::Describe d) {
  return builtin::make_params({{"sent", K::Boolean, false, std::nullopt, "Whether the message was produced successfully"},
                               {"topic", K::String, false, std::nullopt, "Topic the message was sent to"},
                               {"partition", K::Integer, false, std::nullopt, "Partition the message was written to"},
                               {"offset", K::Integer, false, std::nullopt, "Offset assigned to the message"}},
                              d);
}

// The headers the message carries: none unless an object is given.
ValueMap message_headers(const ValueMap& inputs) {
  const ValueMap* given = node_config::find_object(inputs, "headers");
  return given != nullptr ? *given : ValueMap{};
}

async::Task<workflow::NodeResult> produce_message(std::shared_ptr<KafkaBackend> broker, const settings::Values&,
                                                  settings::Values now, ValueMap inputs) {
  VERIDED_CO_TRY(produced, co_await broker->produce(now.text("topic").str(), now.optional_text("key"),
                                                    core::SharedBytes(now.text("value").view()),
                                                    message_headers(inputs)));
  co_return ValueMap{{"sent", Value(true)},
                     {"topic", Value(produced->topic)},
                     {"partition", Value(produced->partition)},
                     {"offset", Value(static_cast<std::int64_t>(produced->offset))}};
}

}  // namespace

void register_kafka_producer_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker) {
  builtin::register_declared_function_node(registry, catalogue::row(kProducer, kCategory), producer_settings(),
                                          &producer_outputs, &produce_message, std::move(broker));
}

}  // namespace verided::nodes::kafka
