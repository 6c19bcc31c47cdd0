// What the three Kafka nodes share: their catalogue category and the Object form of a
// consumed message. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/value.hpp"
#include "nodes/kafka/kafka_backend.hpp"

namespace verided::nodes::kafka {

inline constexpr std::string_view kCategory = "kafka";

// A message's value as text, every ill-formed UTF-8 part replaced by U+FFFD.
std::string message_text(const KafkaMessage& message);

// "key" (String or Null), "value", "topic", "partition", "offset", "timestamp", and
// "headers" only when there are any.
core::Value message_to_value(const KafkaMessage& message);

}  // namespace verided::nodes::kafka
