// FormatConverterNode: a value to its compact JSON text and JSON text back to a value.
#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "nodes/transform/internal/node_inputs.hpp"
#include "nodes/transform/internal/transform_node.hpp"
#include "nodes/transform/transform_nodes.hpp"

namespace verided::nodes {

namespace {

workflow::NodeResult run_format_converter(const core::ValueMap& inputs) {
  VERIDED_TRY(data, transform::required_value(inputs, "data"));
  VERIDED_TRY(operation, transform::required_string(inputs, "operation"));
  const std::string_view op = (*operation)->view();

  if (op == "serialize") {
    // Writing a Value cannot fail: non-finite floats become null and Bytes base64 text.
    return transform::result_output(core::Value::from_string((*data)->to_json_text()));
  }
  if (op == "deserialize") {
    const core::SharedText* text = (*data)->if_string();
    if (text == nullptr) return unexpected(transform::wrong_kind("data", "string (JSON)", **data));
    auto value = core::json::read_value(text->view());
    if (!value) {
      return unexpected(
          workflow::NodeError::execution_failed(fmt::format("deserialization failed: {}", value.error().to_string())));
    }
    return transform::result_output(std::move(*value));
  }
  return unexpected(transform::unknown_operation("serialize, deserialize", op));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> make_format_converter_factory() {
  using K = workflow::ParamType::Kind;
  return transform::make_transform_factory({
      .type_name = "FormatConverterNode",
      .description = "Convert Value to/from JSON string",
      .tags = {"transform", "format", "json"},
      .inputs = {{"data", K::Any, true, "The data to convert"},
                 {"operation", K::String, true, "\"serialize\" or \"deserialize\""}},
      .outputs = {{"result", K::Any, false, "The converted data"}},
      .run = run_format_converter,
  });
}

}  // namespace verided::nodes
