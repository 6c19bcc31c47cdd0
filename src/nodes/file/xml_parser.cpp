// XMLParserNode: parses XML into nested Objects, generates XML from an Object, and takes
// one value out of parsed XML by a slash-separated path. A malformed document, or data
// that no XML document can hold, is reported in the outputs (`success` false), not as a
// failure.
#include <fmt/format.h>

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

using settings::SettingKind;

// The order must follow the `.words` list of the `operation` setting, because `run_xml_parser`
// casts the word's position straight to this type: "xpath" is the third word, so it gives 2, which
// is `Xpath`.
enum class Operation : std::size_t { Parse, Generate, Xpath };

// Built on the first call and kept for the rest of the program. The factory and the nodes it makes
// hold its address, so it must not become a temporary or a per-call object.
const workflow::NodeSettings& xml_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "content", .kind = SettingKind::Text, .description = "XML string (required for parse/xpath)"},
      {.key = "data", .kind = SettingKind::Object, .description = "Data object (required for generate)"},
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: parse, generate, or xpath",
       .required = true,
       .words = {"parse", "generate", "xpath"}},
      {.key = "xpath", .kind = SettingKind::Text, .description = "Path expression for xpath operation"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> xml_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Parsed object, generated XML, or extracted data"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
                               {"error", K::String, false, std::nullopt, "Error message if operation failed"}},
                              d);
}

// Leaves `error` out altogether, whereas `failed` fills all three outputs with a null `result`, so
// a reader of the outputs should test `success` first.
ValueMap succeeded(Value result) {
  ValueMap outputs;
  outputs.insert("result", std::move(result));
  outputs.insert("success", Value(true));
  return outputs;
}

ValueMap failed(std::string error) {
  return ValueMap{{"result", Value()}, {"success", Value(false)}, {"error", Value::from_string(std::move(error))}};
}

// An absent `content` is a node error, while text that cannot be parsed is an ordinary result
// carrying the parser's message.
NodeResult parse(const ValueMap& inputs) {
  const core::SharedText* content = node_config::find_string(inputs, "content");
  if (content == nullptr) return std::unexpected(NodeError::missing_input("content"));
  auto document = formats::xml::xml_to_value(content->view());
  if (!document) return failed(std::move(document.error()));
  return succeeded(std::move(*document));
}

// Both inputs are looked up before any parsing, so a missing path is reported even when the XML is
// malformed too. Whatever value the path query gives is passed on with `success` true.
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
  // The writer is handed a buffer that already holds the declaration. If it fails, the buffer is
  // dropped with this call, so half-written XML never reaches the outputs.
  std::string out(kDeclaration);
  if (auto written = formats::xml::document_to_xml(out, *data); !written)
    return failed(std::move(written.error()));
  return succeeded(Value::from_string(std::move(out)));
}

async::Task<NodeResult> run_xml_parser(const settings::Values&, settings::Values now, ValueMap inputs) {
  switch (static_cast<Operation>(now.word("operation"))) {
    case Operation::Parse: co_return parse(inputs);
    case Operation::Generate: co_return generate(inputs);
    // Leaves the switch for the final `co_return`, which gives the coroutine a result on every
    // path out of the switch.
    case Operation::Xpath: break;
  }
  co_return query(inputs);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> xml_parser_factory() {
  // `xml_outputs` goes in as a function because it is called once for the catalogue record,
  // without descriptions requested, and again for each node made, with them.
  return builtin::declared_function_factory(catalogue::row(kXmlNode, "file"), xml_settings(), &xml_outputs,
                                                 &run_xml_parser);
}

void register_xml_parser_node(workflow::NodeRegistry& registry) { (void)registry.register_factory(xml_parser_factory()); }

}  // namespace verided::nodes::file
