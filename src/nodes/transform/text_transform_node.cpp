// TextTransformNode: case mapping, trimming, reversal, length, repetition and literal
// replacement of one text.
#include <string>

#include "core/result_try.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/text_ops.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

constexpr std::string_view kTextTransformOperations =
    "uppercase, lowercase, trim, trim_start, trim_end, reverse, length, repeat, replace";

workflow::NodeResult text_result(Result<std::string, workflow::NodeError> text) {
  if (!text) return unexpected(std::move(text.error()));
  return transform::result_output(core::Value::from_string(std::move(*text)));
}

workflow::NodeResult repeat_text(const core::SharedText& text, const core::ValueMap& inputs) {
  VERIDED_TRY(count, transform::required_integer(inputs, "count"));
  if (*count < 0) {
    return unexpected(workflow::NodeError::invalid_input("count", "non-negative integer", std::to_string(*count)));
  }
  const auto times = static_cast<std::uint64_t>(*count);
  if (text.empty()) return transform::result_output(core::Value(text));
  if (times > transform::text::kMaxResultBytes / text.size()) {
    return unexpected(transform::text::result_too_large());
  }
  std::string out;
  out.reserve(text.size() * times);
  for (std::uint64_t i = 0; i < times; ++i) out += text.view();
  return transform::result_output(core::Value::from_string(std::move(out)));
}

workflow::NodeResult run_text_transform(const core::ValueMap& inputs) {
  namespace text = transform::text;
  VERIDED_TRY(input, transform::required_string(inputs, "text"));
  VERIDED_TRY(operation, transform::required_string(inputs, "operation"));
  const std::string_view op = (*operation)->view();
  const std::string_view t = (*input)->view();

  if (op == "uppercase") return text_result(text::to_upper(t));
  if (op == "lowercase") return text_result(text::to_lower(t));
  if (op == "trim") return transform::result_output(core::Value::from_str(text::trim(t)));
  if (op == "trim_start") return transform::result_output(core::Value::from_str(text::trim_start(t)));
  if (op == "trim_end") return transform::result_output(core::Value::from_str(text::trim_end(t)));
  if (op == "reverse") return transform::result_output(core::Value::from_string(text::reverse_chars(t)));
  if (op == "length") return transform::result_output(core::Value(static_cast<std::int64_t>(t.size())));
  if (op == "repeat") return repeat_text(**input, inputs);
  if (op == "replace") {
    VERIDED_TRY(pattern, transform::required_string(inputs, "pattern"));
    VERIDED_TRY(replacement, transform::required_string(inputs, "replacement"));
    return text_result(text::replace_all(t, (*pattern)->view(), (*replacement)->view()));
  }
  return unexpected(transform::unknown_operation(kTextTransformOperations, op));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_text_transform_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "TextTransformNode",
      .description = "String manipulation operations",
      .tags = {"transform", "text", "string"},
      .inputs = {{"text", K::String, true, "The text to transform"},
                 {"operation", K::String, true, "The operation to perform"},
                 {"count", K::Integer, false, "Repeat count (for repeat operation)"},
                 {"pattern", K::String, false, "Literal pattern (for replace operation)"},
                 {"replacement", K::String, false, "Replacement text (for replace operation)"}},
      .outputs = {{"result", K::Any, false, "The transformed text"}},
      .run = run_text_transform,
  });
}

}  // namespace verided::nodes
