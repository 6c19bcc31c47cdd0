// StringOperationsNode: splitting, joining, searching, substrings, single characters,
// length and padding. Lengths and widths count bytes; positions count characters.
#include <string>

#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/text_ops.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"
#include "core/utf8.hpp"

namespace verided::nodes {

namespace {

using settings::SettingKind;

enum class TextOp { Split, Join, Contains, StartsWith, EndsWith, Substring, Length, CharAt, PadLeft, PadRight };

const workflow::NodeSettings& string_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "text", .kind = SettingKind::Text, .description = "The text to operate on"},
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "The operation to perform",
       .required = true,
       .words = {"split", "join", "contains", "starts_with", "ends_with", "substring", "length", "char_at",
                 "pad_left", "pad_right"}},
      {.key = "delimiter", .kind = SettingKind::Text, .description = "Delimiter for split/join"},
      {.key = "pattern", .kind = SettingKind::Text, .description = "Pattern for contains/starts_with/ends_with"},
      {.key = "start", .kind = SettingKind::Integer, .description = "Start index for substring"},
      {.key = "end", .kind = SettingKind::Integer, .description = "End index for substring"},
      {.key = "index", .kind = SettingKind::Integer, .description = "Character index for char_at"},
      {.key = "width", .kind = SettingKind::Integer, .description = "Width for pad_left/pad_right"},
      {.key = "pad_char", .kind = SettingKind::Text, .description = "Padding character (default space)"},
      {.key = "array", .kind = SettingKind::Array, .description = "Array input for join operation"},
  }};
  return declared;
}

workflow::NodeResult join_texts(const core::ValueMap& inputs) {
  VERIDED_TRY(array, transform::required_array(inputs, "array"));
  VERIDED_TRY(delimiter, transform::required_string(inputs, "delimiter"));
  const core::Array& elements = **array;
  const std::size_t delimiter_size = (*delimiter)->size();
  // The delimiters alone can exceed the bound: a long delimiter between many elements.
  if (!elements.empty() && delimiter_size != 0 &&
      elements.size() - 1 > transform::text::kMaxResultBytes / delimiter_size) {
    return unexpected(transform::text::result_too_large());
  }
  std::string out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) out += (*delimiter)->view();
    if (const core::SharedText* s = elements[i].if_string()) {
      out += s->view();
    } else {
      elements[i].append_text(out);
    }
    if (out.size() > transform::text::kMaxResultBytes) return unexpected(transform::text::result_too_large());
  }
  return transform::result_output(core::Value::from_string(std::move(out)));
}

workflow::NodeResult pad_text(const core::SharedText& text, const core::ValueMap& inputs, bool left) {
  VERIDED_TRY(width, transform::required_integer(inputs, "width"));
  VERIDED_TRY(given_pad, transform::optional_string(inputs, "pad_char"));
  const core::SharedText* pad_char = *given_pad;
  std::string_view pad = " ";
  if (pad_char != nullptr && !pad_char->empty()) {
    pad = pad_char->view().substr(0, core::utf8::next(pad_char->view(), 0).length);
  }
  if (*width <= 0 || static_cast<std::uint64_t>(*width) <= text.size()) {
    return transform::result_output(core::Value(text));
  }
  const std::uint64_t count = static_cast<std::uint64_t>(*width) - text.size();
  if (text.size() > transform::text::kMaxResultBytes ||
      count > (transform::text::kMaxResultBytes - text.size()) / pad.size()) {
    return unexpected(transform::text::result_too_large());
  }
  std::string out;
  out.reserve(text.size() + count * pad.size());
  if (!left) out += text.view();
  for (std::uint64_t i = 0; i < count; ++i) out += pad;
  if (left) out += text.view();
  return transform::result_output(core::Value::from_string(std::move(out)));
}

workflow::NodeResult run_string_operations(const core::ValueMap& inputs) {
  VERIDED_TRY(given, settings::read_when_run(string_settings(), inputs));
  const auto op = static_cast<TextOp>(given->word("operation"));

  if (op == TextOp::Join) return join_texts(inputs);

  // Every remaining operation reads "text" first.
  VERIDED_TRY(text, transform::required_string(inputs, "text"));
  const std::string_view t = (*text)->view();

  if (op == TextOp::Split) {
    VERIDED_TRY(delimiter, transform::required_string(inputs, "delimiter"));
    core::Array pieces;
    for (const std::string_view piece : transform::text::split(t, (*delimiter)->view())) {
      pieces.push_back(core::Value::from_str(piece));
    }
    return transform::result_output(core::Value(std::move(pieces)));
  }
  if (op == TextOp::Contains || op == TextOp::StartsWith || op == TextOp::EndsWith) {
    VERIDED_TRY(pattern, transform::required_string(inputs, "pattern"));
    const std::string_view p = (*pattern)->view();
    const bool found = op == TextOp::Contains     ? t.find(p) != std::string_view::npos
                       : op == TextOp::StartsWith ? t.starts_with(p)
                                                  : t.ends_with(p);
    return transform::result_output(core::Value(found));
  }
  if (op == TextOp::Substring) {
    VERIDED_TRY(start, transform::required_integer(inputs, "start"));
    std::optional<std::uint64_t> end;
    VERIDED_TRY(given_end, transform::optional_integer(inputs, "end"));
    if (const auto& e = *given_end) end = static_cast<std::uint64_t>(*e);
    // Negative positions read as unsigned: past any text.
    return transform::result_output(
        core::Value::from_str(transform::text::char_range(t, static_cast<std::uint64_t>(*start), end)));
  }
  if (op == TextOp::Length) return transform::result_output(core::Value(static_cast<std::int64_t>(t.size())));
  if (op == TextOp::CharAt) {
    VERIDED_TRY(index, transform::required_integer(inputs, "index"));
    return transform::result_output(
        core::Value::from_str(transform::text::char_at(t, static_cast<std::uint64_t>(*index))));
  }
  return pad_text(**text, inputs, op == TextOp::PadLeft);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_string_operations_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "StringOperationsNode",
      .description = "String utility operations",
      .tags = {"transform", "string", "utility"},
      .settings = &string_settings(),
      .outputs = {{"result", K::Any, false, "String or other value depending on operation"}},
      .run = run_string_operations,
  });
}

}  // namespace verided::nodes
