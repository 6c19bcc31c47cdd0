#include "core/utf8.hpp"
#include "nodes/kafka/internal/kafka_common.hpp"
#include "nodes/kafka/kafka_nodes.hpp"

namespace verided::nodes::kafka {

std::string message_text(const KafkaMessage& message) { return core::utf8::replace_invalid(message.value.view()); }

core::Value message_to_value(const KafkaMessage& message) {
  core::ValueMap out{{"key", message.key ? core::Value(*message.key) : core::Value()},
                     {"value", core::Value::from_string(message_text(message))},
                     {"topic", core::Value(message.topic)},
                     {"partition", core::Value(message.partition)},
                     {"offset", core::Value(static_cast<std::int64_t>(message.offset))},
                     {"timestamp", core::Value(message.timestamp)}};
  if (!message.headers.empty()) out.insert("headers", core::Value(message.headers));
  return core::Value(std::move(out));
}

void register_kafka_nodes(workflow::NodeRegistry& registry) {
  std::shared_ptr<KafkaBackend> broker = InMemoryKafkaBackend::make();
  register_kafka_producer_node(registry, broker);
  register_kafka_consumer_node(registry, broker);
  register_kafka_stream_node(registry, broker);
}

}  // namespace verided::nodes::kafka
