// DocumentLoaderNode: wraps a text and its metadata into a document record with byte and
// word counts.
#include <array>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kDocumentLoader = "DocumentLoaderNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> loader_ports(builtin::Describe d) {
  return {builtin::make_params({{"content", K::String, true, std::nullopt, "Raw text content to load"},
                                {"metadata", K::Object, false, std::nullopt, "Additional metadata to attach"}},
                               d),
          builtin::make_params({{"document", K::Object, false, std::nullopt,
                                 "Structured document with content, metadata, char_count, word_count"}},
                               d)};
}

class DocumentLoaderNode final : public builtin::BuiltinNode {
 public:
  explicit DocumentLoaderNode(std::string source_type)
      : BuiltinNode(kDocumentLoader, loader_ports(builtin::Describe::Yes).first,
                    loader_ports(builtin::Describe::Yes).second),
        source_type_(std::move(source_type)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::SharedText* content = node_config::find_string(inputs, "content");
    if (content == nullptr) co_return std::unexpected(NodeError::missing_input("content"));
    ValueMap metadata;
    if (Value* given = inputs.find("metadata"); given != nullptr && given->is_object())
      metadata = std::move(given->as_object());
    ValueMap document{{"content", Value(*content)},
                      {"metadata", Value(std::move(metadata))},
                      {"char_count", Value(static_cast<std::int64_t>(content->size()))},
                      {"word_count", Value(word_count(content->view()))},
                      {"source_type", Value(source_type_)}};
    co_return ValueMap{{"document", Value(std::move(document))}};
  }

 private:
  std::string source_type_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_document_loader_node(ValueMap config) {
  // One source is supported: a text handed to the node. Any other is refused with that word.
  static constexpr std::array<std::string_view, 1> kSources{"string"};
  VERIDED_TRY(source_type, node_config::word_or(config, "source_type", kSources, 0));
  return std::make_unique<DocumentLoaderNode>(std::string(kSources[*source_type]));
}

}  // namespace

void register_document_loader_node(workflow::NodeRegistry& registry) {
  register_rag_factory(registry, kDocumentLoader, &loader_ports, &make_document_loader_node);
}

}  // namespace verided::nodes::rag
