// KafkaStreamNode: moves every new message of a source topic to a target topic for a
// consumer group, optionally changing the letter case of the value on the way. The batch
// is committed before anything is produced, so a failed produce loses no more than the
// rest of that batch's copies; it is never produced twice.
#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/kafka/internal/kafka_common.hpp"
#include "nodes/kafka/kafka_nodes.hpp"
#include "nodes/transform/case_mapping.hpp"

namespace verided::nodes::kafka {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kStream = "KafkaStreamNode";

// In the order of the transform's words; pass-through unless one is named. A transform
// nobody listed ("upper") is refused rather than passed through.
enum class Transform { PassThrough, Uppercase, Lowercase };

const workflow::NodeSettings& stream_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "source_topic", .kind = settings::SettingKind::Text, .description = "Topic to consume messages from", .required = true},
      {.key = "target_topic",
       .kind = settings::SettingKind::Text,
       .description = "Topic to produce transformed messages to",
       .required = true},
      {.key = "group_id", .kind = settings::SettingKind::Text, .description = "Consumer group identifier", .required = true},
      {.key = "transform_expression",
       .kind = settings::SettingKind::Word,
       .description = "Optional transform: uppercase, lowercase, or pass-through",
       .default_value = Value("pass_through"),
       .words = {"pass_through", "uppercase", "lowercase"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> stream_outputs(builtin::Describe d) {
  return builtin::make_params({{"processed_count", K::Integer, false, std::nullopt, "Number of messages processed"},
                               {"source_topic", K::String, false, std::nullopt, "Source topic name"},
                               {"target_topic", K::String, false, std::nullopt, "Target topic name"}},
                              d);
}

// The value to produce: the case-mapped text, or the stored bytes untouched.
Result<core::SharedBytes, NodeError> transformed_value(const KafkaMessage& message, Transform transform) {
  if (transform == Transform::PassThrough) return message.value;
  const std::string text = message_text(message);
  VERIDED_TRY(mapped, transform == Transform::Uppercase ? transform::text::to_upper(text) : transform::text::to_lower(text));
  return core::SharedBytes(*mapped);
}

async::Task<workflow::NodeResult> stream_messages(std::shared_ptr<KafkaBackend> broker, const settings::Values&,
                                                  settings::Values now, ValueMap) {
  const auto transform = static_cast<Transform>(now.word("transform_expression"));
  const std::string target = now.text("target_topic").str();
  VERIDED_CO_TRY(batch, co_await broker->consume_all(now.text("source_topic").str(), now.text("group_id").str()));
  for (const KafkaMessage& message : *batch) {
    VERIDED_CO_TRY(value, transformed_value(message, transform));
    VERIDED_CO_TRY(produced, co_await broker->produce(target, message.key, std::move(*value), message.headers));
  }
  co_return ValueMap{{"processed_count", Value(static_cast<std::int64_t>(batch->size()))},
                     {"source_topic", now.value("source_topic")},
                     {"target_topic", now.value("target_topic")}};
}

}  // namespace

void register_kafka_stream_node(workflow::NodeRegistry& registry, std::shared_ptr<KafkaBackend> broker) {
  builtin::register_declared_function_node(registry, catalogue::row(kStream, kCategory), stream_settings(),
                                          &stream_outputs, &stream_messages, std::move(broker));
}

}  // namespace verided::nodes::kafka
