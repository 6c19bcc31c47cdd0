// TextTransformNode: case mapping, trimming, reversal, length, repetition and literal
// replacement of one text.
#include <string>

#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/text_ops.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

using settings::SettingKind;

// Runs one text operation per execution and hands back its outcome as a node result. The factory
// pairs a settings table with the run function; that function reads the settings from the inputs,
// casts the operation word to an enumerator and switches on it. Case mapping and replacement can
// fail, so they pass through a shared helper that forwards the error, while repetition has its own
// size check.
enum class TextTransformOp { Uppercase, Lowercase, Trim, TrimStart, TrimEnd, Reverse, Length, Repeat, Replace };

const workflow::NodeSettings& text_transform_settings() {
  // Count, pattern and replacement are not marked required because each serves a single operation;
  // the code for that operation checks for them.
  static const workflow::NodeSettings declared{{
      {.key = "text", .kind = SettingKind::Text, .description = "The text to transform", .required = true},
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "The operation to perform",
       .required = true,
       .words = {"uppercase", "lowercase", "trim", "trim_start", "trim_end", "reverse", "length", "repeat", "replace"}},
      {.key = "count", .kind = SettingKind::Count, .description = "Repeat count (for repeat operation)"},
      {.key = "pattern", .kind = SettingKind::Text, .description = "Literal pattern (for replace operation)"},
      {.key = "replacement", .kind = SettingKind::Text, .description = "Replacement text (for replace operation)"},
  }};
  return declared;
}

workflow::NodeResult text_result(Result<std::string, workflow::NodeError> text) {
  if (!text) return unexpected(std::move(text.error()));
  return transform::result_output(core::Value::from_string(std::move(*text)));
}

workflow::NodeResult repeat_text(const core::SharedText& text, const settings::Values& given) {
  if (!given.has("count")) return unexpected(workflow::NodeError::missing_input("count"));
  const std::uint64_t times = given.count("count");
  // Must come before the division below, which would otherwise divide by zero; empty text repeated
  // any number of times is still empty.
  if (text.empty()) return transform::result_output(core::Value(text));
  // Dividing the limit avoids a product that could wrap around. With a limit of 100 and a 30-byte
  // text, 100 / 30 is 3, so 3 repeats (90 bytes) pass and 4 (120) are refused.
  if (times > transform::text::kMaxResultBytes / text.size()) {
    return unexpected(transform::text::result_too_large());
  }
  std::string out;
  out.reserve(text.size() * times);
  // A count of zero skips the loop and gives an empty string, not an error.
  for (std::uint64_t i = 0; i < times; ++i) out += text.view();
  return transform::result_output(core::Value::from_string(std::move(out)));
}

workflow::NodeResult run_text_transform(const core::ValueMap& inputs) {
  namespace text = transform::text;
  VERIDED_TRY(given, settings::read_when_run(text_transform_settings(), inputs));
  // The cast needs the enumerators in the same order as the setting's words: "trim_start" is at
  // index 3 in both. Reordering one list alone would silently run another operation.
  const auto op = static_cast<TextTransformOp>(given->word("operation"));
  const core::SharedText& input = given->text("text");
  const std::string_view t = input.view();

  switch (op) {
    case TextTransformOp::Uppercase: return text_result(text::to_upper(t));
    case TextTransformOp::Lowercase: return text_result(text::to_lower(t));
    case TextTransformOp::Trim: return transform::result_output(core::Value::from_str(text::trim(t)));
    case TextTransformOp::TrimStart: return transform::result_output(core::Value::from_str(text::trim_start(t)));
    case TextTransformOp::TrimEnd: return transform::result_output(core::Value::from_str(text::trim_end(t)));
    case TextTransformOp::Reverse: return transform::result_output(core::Value::from_string(text::reverse_chars(t)));
    // Counts bytes, not characters: a UTF-8 "é" gives 2.
    case TextTransformOp::Length: return transform::result_output(core::Value(static_cast<std::int64_t>(t.size())));
    case TextTransformOp::Repeat: return repeat_text(input, *given);
    // Leaves the switch because replacement needs two more inputs, read below; the other cases
    // return directly.
    case TextTransformOp::Replace: break;
  }
  VERIDED_TRY(pattern, transform::required_string(inputs, "pattern"));
  VERIDED_TRY(replacement, transform::required_string(inputs, "replacement"));
  return text_result(text::replace_all(t, (*pattern)->view(), (*replacement)->view()));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_text_transform_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "TextTransformNode",
      .description = "String manipulation operations",
      .tags = {"transform", "text", "string"},
      .settings = &text_transform_settings(),
      .outputs = {{"result", K::Any, false, "The transformed text"}},
      .run = run_text_transform,
  });
}

}  // namespace verided::nodes
