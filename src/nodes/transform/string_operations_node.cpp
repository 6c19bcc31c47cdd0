// StringOperationsNode: splitting, joining, searching, substrings, single characters,
// length and padding. Lengths and widths count bytes; positions count characters.
#include <limits>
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

// Kept in the order of the "operation" words in string_settings, because run_string_operations
// casts the word's index to this enum.
enum class TextOp { Split, Join, Contains, StartsWith, EndsWith, Substring, Length, CharAt, PadLeft, PadRight };

// "text" is not marked required because join works on "array" instead; each operation asks for its
// own inputs when it runs.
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
      {.key = "start",
       .kind = SettingKind::Integer,
       .description = "Start index for substring, in characters, as Python reads it: a negative one counts from the end"},
      {.key = "end",
       .kind = SettingKind::Integer,
       .description = "End index for substring (exclusive), as Python reads it: -1 stops before the last character; "
                      "absent takes the rest"},
      {.key = "index",
       .kind = SettingKind::Integer,
       .description = "Character index for char_at, as Python reads it: -1 is the last character"},
      {.key = "width", .kind = SettingKind::Count, .description = "Width in bytes for pad_left/pad_right"},
      {.key = "pad_char", .kind = SettingKind::Text, .description = "Padding character (default space)"},
      {.key = "array", .kind = SettingKind::Array, .description = "Array input for join operation"},
  }};
  return declared;
}

// Joins the elements in order, with the delimiter between them but not at either end; an empty
// array gives empty text.
workflow::NodeResult join_texts(const core::ValueMap& inputs) {
  VERIDED_TRY(array, transform::required_array(inputs, "array"));
  VERIDED_TRY(delimiter, transform::required_string(inputs, "delimiter"));
  const core::Array& elements = **array;
  // Dividing the bound by this size, instead of multiplying it by the number of gaps, cannot
  // overflow; the zero test keeps the division valid for an empty delimiter.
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
      // Elements that are not strings are written in their own text form, so a mixed array does
      // not fail the join.
      elements[i].append_text(out);
    }
    // Checked after each element, so the text never grows past the bound by more than one
    // delimiter and one element.
    if (out.size() > transform::text::kMaxResultBytes) return unexpected(transform::text::result_too_large());
  }
  return transform::result_output(core::Value::from_string(std::move(out)));
}

// The shortfall is measured in bytes but filled with that many whole pad characters. "ab" at width
// 5 needs 3; with a two-byte pad character that makes 2 + 6 = 8 bytes.
workflow::NodeResult pad_text(const core::SharedText& text, const core::ValueMap& inputs, bool left) {
  // The declaration refuses a negative width: it would pad nothing and say so as if it had.
  VERIDED_TRY(width, transform::required_integer(inputs, "width"));
  VERIDED_TRY(given_pad, transform::optional_string(inputs, "pad_char"));
  const core::SharedText* pad_char = *given_pad;
  std::string_view pad = " ";
  // Only the first character of "pad_char" is used, so "xy" pads with "x". Empty text keeps the
  // space, which also keeps pad.size() from being zero in the division below.
  if (pad_char != nullptr && !pad_char->empty()) {
    pad = pad_char->view().substr(0, core::utf8::next(pad_char->view(), 0).length);
  }
  // The sign is tested before the cast, which would turn a negative width into a huge unsigned
  // one. Text already as long as the width is returned whole, never cut.
  if (*width <= 0 || static_cast<std::uint64_t>(*width) <= text.size()) {
    return transform::result_output(core::Value(text));
  }
  const std::uint64_t count = static_cast<std::uint64_t>(*width) - text.size();
  // The first test keeps the subtraction from wrapping below zero; dividing by the pad's size
  // avoids overflow in count * pad.size(). Past this point the reserve below is within the bound.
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

// Reads the settings, then picks the operation through a chain of early returns; the order matters
// only for join, which must come before "text" is demanded, and for padding, which takes what is
// left.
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
    // An empty pattern is found in any text, by all three tests.
    const bool found = op == TextOp::Contains     ? t.find(p) != std::string_view::npos
                       : op == TextOp::StartsWith ? t.starts_with(p)
                                                  : t.ends_with(p);
    return transform::result_output(core::Value(found));
  }
  if (op == TextOp::Substring) {
    if (!given->has("start")) return unexpected(workflow::NodeError::missing_input("start"));
    // A negative position counts from the end, so only then is the text's length needed.
    const std::int64_t start = given->integer("start");
    const std::optional<std::int64_t> end =
        given->has("end") ? std::optional<std::int64_t>(given->integer("end")) : std::nullopt;
    // Counting characters means walking the text, so it is done only for a negative position:
    // "hello" from -3 needs the length 5, from 2 it does not. Otherwise the largest value stands
    // in for the length.
    const bool from_end = start < 0 || (end && *end < 0);
    const std::uint64_t length = from_end ? transform::text::char_count(t) : std::numeric_limits<std::uint64_t>::max();
    // Left empty when "end" is absent, which means the rest of the text.
    std::optional<std::uint64_t> to;
    if (end) to = transform::slice_position(*end, length);
    return transform::result_output(
        core::Value::from_str(transform::text::char_range(t, transform::slice_position(start, length), to)));
  }
  // Bytes, not characters: "é" as one two-byte character has length 2, though char_at counts it as
  // one position.
  if (op == TextOp::Length) return transform::result_output(core::Value(static_cast<std::int64_t>(t.size())));
  if (op == TextOp::CharAt) {
    if (!given->has("index")) return unexpected(workflow::NodeError::missing_input("index"));
    const std::int64_t index = given->integer("index");
    // A negative index counts from the end; one before the first character gives nothing, as one past the last does.
    std::uint64_t at = static_cast<std::uint64_t>(index);
    if (index < 0) {
      const std::uint64_t length = transform::text::char_count(t);
      // Subtracting in unsigned arithmetic gives the distance from the end even for the smallest
      // int64, whose negation would overflow. For "hello", -1 gives back 1 and position 4; -6
      // gives back 6, more than 5, so the position becomes 5, just past the end.
      const std::uint64_t back = 0 - static_cast<std::uint64_t>(index);
      at = back > length ? length : length - back;
    }
    return transform::result_output(core::Value::from_str(transform::text::char_at(t, at)));
  }
  // Only the two pad operations reach this line; a new TextOp without its own branch above would
  // be treated as padding on the right.
  return pad_text(**text, inputs, op == TextOp::PadLeft);
}

}  // namespace

// The result is declared Any because its kind varies: an array from split, a boolean from the
// searches, an integer from length and text from the others.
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
