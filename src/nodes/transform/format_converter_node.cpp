// FormatConverterNode: a value to its compact JSON text and JSON text back to a value.
#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

const workflow::NodeSettings& format_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .description = "The data to convert", .required = true},
      {.key = "operation",
       .kind = settings::SettingKind::Word,
       .description = "\"serialize\" or \"deserialize\"",
       .required = true,
       .words = {"serialize", "deserialize"}},
  }};
  return declared;
}

// Both directions share one entry point and return their value under `result`. The settings are
// read first, so an input they refuse never reaches the conversion.
workflow::NodeResult run_format_converter(const core::ValueMap& inputs) {
  VERIDED_TRY(given, settings::read_when_run(format_settings(), inputs));
  VERIDED_TRY(data, transform::required_value(inputs, "data"));

  // `word` yields the position in the declared `words` list: 0 is "serialize", and the rest of the
  // function handles "deserialize". Reordering that list would swap the two operations.
  if (given->word("operation") == 0) {
    // Writing a Value cannot fail: non-finite floats become null and Bytes base64 text.
    return transform::result_output(core::Value::from_string((*data)->to_json_text()));
  }
  // Only a string can be parsed, so an object or a number given to "deserialize" is refused as the
  // wrong kind.
  const core::SharedText* text = (*data)->if_string();
  if (text == nullptr) return unexpected(transform::wrong_kind("data", "string (JSON)", **data));
  auto value = core::json::read_value(text->view());
  // Text of the right kind that is not readable JSON is an execution failure carrying the reader's
  // message, distinct from the invalid input above. The text {"a":1} instead yields an object
  // whose `a` is 1.
  if (!value) {
    return unexpected(
        workflow::NodeError::execution_failed(fmt::format("deserialization failed: {}", value.error().to_string())));
  }
  return transform::result_output(std::move(*value));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_format_converter_factory() {
  using K = workflow::ParamType::Kind;
  // The spec names its settings instead of listing inputs, so the factory derives the input
  // parameters from them.
  return transform::make_transform_factory({
      .type_name = "FormatConverterNode",
      .description = "Convert Value to/from JSON string",
      .tags = {"transform", "format", "json"},
      .settings = &format_settings(),
      .outputs = {{"result", K::Any, false, "The converted data"}},
      .run = run_format_converter,
  });
}

}  // namespace verided::nodes
