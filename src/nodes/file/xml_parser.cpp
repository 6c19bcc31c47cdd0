// XMLParserNode: parses XML into nested Objects, generates XML from an Object, and takes
// one value out of parsed XML by a slash-separated path. A malformed document, or data
// that no XML document can hold, is reported in the outputs (`success` false), not as a
// failure.
#include <fmt/format.h>

#include <array>

#include "core/result_try.hpp"

#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/file/file_nodes.hpp"
#include "formats/xml/xml_codec.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::file {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kXmlNode = "XMLParserNode";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::vector<workflow::ParamDef> xml_inputs(builtin::Describe d) {
  return builtin::make_params({{"content", K::String, false, std::nullopt, "XML string (required for parse/xpath)"},
                               {"data", K::Object, false, std::nullopt, "Data object (required for generate)"},
                               {"operation", K::String, true, std::nullopt, "Operation: parse, generate, or xpath"},
                               {"xpath", K::String, false, std::nullopt, "Path expression for xpath operation"}},
                              d);
}

std::vector<workflow::ParamDef> xml_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Parsed object, generated XML, or extracted data"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
                               {"error", K::String, false, std::nullopt, "Error message if operation failed"}},
                              d);
}

ValueMap succeeded(Value result) {
  ValueMap outputs;
  outputs.insert("result", std::move(result));
  outputs.insert("success", Value(true));
  return outputs;
}

ValueMap failed(std::string error) {
  return ValueMap{{"result", Value()}, {"success", Value(false)}, {"error", Value::from_string(std::move(error))}};
}

NodeResult parse(const ValueMap& inputs) {
  const core::SharedText* content = node_config::find_string(inputs, "content");
  if (content == nullptr) return std::unexpected(NodeError::missing_input("content"));
  auto document = formats::xml::xml_to_value(content->view());
  if (!document) return failed(std::move(document.error()));
  return succeeded(std::move(*document));
}

NodeResult query(const ValueMap& inputs) {
  const core::SharedText* content = node_config::find_string(inputs, "content");
  if (content == nullptr) return std::unexpected(NodeError::missing_input("content"));
  const core::SharedText* path = node_config::find_string(inputs, "xpath");
  if (path == nullptr) return std::unexpected(NodeError::missing_input("xpath"));
  auto document = formats::xml::xml_to_value(content->view());
  if (!document) return failed(std::move(document.error()));
  return succeeded(formats::xml::xml_path_query(*document, path->view()));
}

NodeResult generate(const ValueMap& inputs) {
  const ValueMap* data = node_config::find_object(inputs, "data");
  if (data == nullptr) return std::unexpected(NodeError::missing_input("data"));
  std::string out(kDeclaration);
  if (auto written = formats::xml::document_to_xml(out, *data); !written)
    return failed(std::move(written.error()));
  return succeeded(Value::from_string(std::move(out)));
}

async::Task<NodeResult> run_xml_parser(ValueMap inputs) {
  static constexpr std::array<std::string_view, 3> kOperations{"parse", "generate", "xpath"};
  VERIDED_CO_TRY(operation, node_config::optional_word(inputs, "operation", kOperations));
  if (!*operation) co_return std::unexpected(NodeError::missing_input("operation"));
  if (**operation == 0) co_return parse(inputs);
  if (**operation == 1) co_return generate(inputs);
  co_return query(inputs);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> xml_parser_factory() {
  return builtin::function_node_factory(catalogue::row(kXmlNode, "file"),
                                        {xml_inputs(builtin::Describe::No), xml_outputs(builtin::Describe::No)},
                                        {xml_inputs(builtin::Describe::Yes), xml_outputs(builtin::Describe::Yes)},
                                        &run_xml_parser);
}

void register_xml_parser_node(workflow::NodeRegistry& registry) { (void)registry.register_factory(xml_parser_factory()); }

}  // namespace verided::nodes::file
