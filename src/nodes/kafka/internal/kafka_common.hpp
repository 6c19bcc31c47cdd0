// What the three Kafka nodes share: the filing of a factory that hands every node the
// registry's broker, and the Object form of a consumed message. Pure functions; any thread.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/kafka/kafka_backend.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

namespace verided::nodes::kafka {

inline constexpr std::string_view kCategory = "kafka";

using PortLists = std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> (*)(builtin::Describe);
using Body = async::Task<workflow::NodeResult> (*)(std::shared_ptr<KafkaBackend>, core::ValueMap);

// Files the type's catalogue entry; its create drops the configuration unread and makes a
// node that runs `body` on the broker and its inputs.
void register_kafka_factory(workflow::NodeRegistry& registry, std::string_view type_name, PortLists ports,
                            Body body, std::shared_ptr<KafkaBackend> broker);

// A message's value as text, every ill-formed UTF-8 part replaced by U+FFFD.
std::string message_text(const KafkaMessage& message);

// "key" (String or Null), "value", "topic", "partition", "offset", "timestamp", and
// "headers" only when there are any.
core::Value message_to_value(const KafkaMessage& message);

}  // namespace verided::nodes::kafka
