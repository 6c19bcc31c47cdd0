// KafkaStreamNode: moves every new message of a source topic to a target topic for a
// consumer group, optionally changing the letter case of the value on the way. The batch
// is committed before anything is produced, so a failed produce loses no more than the
// rest of that batch's copies; it is never produced twice.
#include <array>

#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/kafka/internal/kafka_common.hpp"
#include "nodes/kafka/kafka_nodes.hpp"
#include "nodes/node_config.hpp"
#include "nodes/transform/case_mapping.hpp"

namespace verided::nodes::kafka {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kStream = "KafkaStreamNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> stream_ports(builtin::Describe d) {
  return {builtin::make_params({{"source_topic", K::String, true, std::nullopt, "Topic to consume messages from"},
                                {"target_topic", K::String, true, std::nullopt, "Topic to produce transformed messages to"},
                                {"group_id", K::String, true, std::nullopt, "Consumer group identifier"},
                                {"transform_expression", K::String, false, std::nullopt,
                                 "Optional transform: uppercase, lowercase, or pass-through"}},
                               d),
          builtin::make_params({{"processed_count", K::Integer, false, std::nullopt, "Number of messages processed"},
                                {"source_topic", K::String, false, std::nullopt, "Source topic name"},
                                {"target_topic", K::String, false, std::nullopt, "Target topic name"}},
                               d)};
}

// In the order of kStreamTransforms; pass-through unless one is named.
enum class Transform { PassThrough, Uppercase, Lowercase };
constexpr std::array<std::string_view, 3> kStreamTransforms{"pass_through", "uppercase", "lowercase"};

// The value to produce: the case-mapped text, or the stored bytes untouched.
Result<core::SharedBytes, NodeError> transformed_value(const KafkaMessage& message, Transform transform) {
  if (transform == Transform::PassThrough) return message.value;
  const std::string text = message_text(message);
  VERIDED_TRY(mapped, transform == Transform::Uppercase ? transform::text::to_upper(text) : transform::text::to_lower(text));
  return core::SharedBytes(*mapped);
}

async::Task<workflow::NodeResult> stream_messages(std::shared_ptr<KafkaBackend> broker, ValueMap inputs) {
  VERIDED_CO_TRY(source, node_config::get_str(inputs, "source_topic"));
  VERIDED_CO_TRY(target, node_config::get_str(inputs, "target_topic"));
  VERIDED_CO_TRY(group_id, node_config::get_str(inputs, "group_id"));
  // A transform nobody listed ("upper") is refused rather than passed through.
  VERIDED_CO_TRY(transform_at, node_config::word_or(inputs, "transform_expression", kStreamTransforms, 0));
  const auto transform = static_cast<Transform>(*transform_at);
  VERIDED_CO_TRY(batch, co_await broker->consume_all(*source, std::move(*group_id)));
  for (const KafkaMessage& message : *batch) {
    VERIDED_CO_TRY(value, transformed_value(message, transform));
    VERIDED_CO_TRY(produced, co_await broker->produce(*target, message.key, std::move(*value), message.headers));
  }
  co_return ValueMap{{"processed_count", Value(static_cast<std::int64_t>(batch->size()))},
                     {"source_topic", Value::from_string(std::move(*source))},
                     {"target_topic", Value::from_string(std::move(*target))}};
}

}  // namespace

void register_kafka_stream_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker) {
  builtin::register_paired_node(registry, catalogue::row(kStream, kCategory), &stream_ports, &stream_messages,
                                std::move(broker));
}

}  // namespace verided::nodes::kafka
