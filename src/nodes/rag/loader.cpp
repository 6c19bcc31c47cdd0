// DocumentLoaderNode: wraps a text and its metadata into a document record with byte and
// word counts.
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using settings::SettingKind;
using settings::SettingRead;
using K = workflow::ParamType::Kind;

// The registered type name, which is also the key `register_declared_rag_node` uses to find the
// node's catalogue row.
constexpr std::string_view kDocumentLoader = "DocumentLoaderNode";

// The table is a function-local static, so it is built on the first call and the returned
// reference stays valid afterwards. `source_type` is the one setting read at construction, which
// is why the body takes it from `made` and the content from `now`.
const workflow::NodeSettings& loader_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "content", .kind = SettingKind::Text, .description = "Raw text content to load", .required = true},
      {.key = "metadata", .kind = SettingKind::Object, .description = "Additional metadata to attach"},
      // One source is supported: a text handed to the node. Any other is refused with that word.
      {.key = "source_type",
       .kind = SettingKind::Word,
       .read = SettingRead::Construction,
       .description = "Where the content comes from",
       .default_value = Value("string"),
       .words = {"string"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> loader_outputs(builtin::Describe d) {
  return builtin::make_params({{"document", K::Object, false, std::nullopt,
                                "Structured document with content, metadata, char_count, word_count"}},
                              d);
}

async::Task<workflow::NodeResult> load_document(const settings::Values& made, settings::Values now, ValueMap inputs) {
  const core::SharedText& content = now.text("content");
  ValueMap metadata;
  // Metadata that is absent or not an object leaves the map empty, so the document still carries
  // an object under that key. The map is moved out, which is fine because the coroutine owns
  // `inputs` and does not read it again.
  if (Value* given = inputs.find("metadata"); given != nullptr && given->is_object())
    metadata = std::move(given->as_object());
  // `char_count` is the size in bytes, so "é" in UTF-8 counts as 2, while `word_count` is taken
  // from the same unmodified text.
  ValueMap document{{"content", Value(content)},
                    {"metadata", Value(std::move(metadata))},
                    {"char_count", Value(static_cast<std::int64_t>(content.size()))},
                    {"word_count", Value(word_count(content.view()))},
                    {"source_type", made.value("source_type")}};
  co_return ValueMap{{"document", Value(std::move(document))}};
}

}  // namespace

void register_document_loader_node(workflow::NodeRegistry& registry) {
  register_declared_rag_node(registry, kDocumentLoader, loader_settings(), &loader_outputs, &load_document);
}

}  // namespace verided::nodes::rag
