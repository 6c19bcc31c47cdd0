// EmbeddingStoreNode: stores chunks with their vectors into a collection of the process's
// RagVectorStore, one entry at a time as each pair is checked.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/rag/vector_store.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kEmbeddingStore = "EmbeddingStoreNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> embedding_store_ports(builtin::Describe d) {
  return {builtin::make_params(
              {{"chunks", ParamType::array_of(K::String), true, std::nullopt, "Text chunks to store"},
               {"embeddings", ParamType::array_of(ParamType::array_of(K::Float)), true, std::nullopt,
                "Embedding vectors per chunk"},
               {"metadata", K::Object, false, std::nullopt, "Metadata to attach to entries"}},
              d),
          builtin::make_params({{"stored_count", K::Integer, false, std::nullopt, "Number of entries stored"},
                                {"collection", K::String, false, std::nullopt, "Name of the collection stored into"}},
                               d)};
}

// The pair at index i as an entry, or the failure naming what is wrong with it.
Result<RagStoreEntry, NodeError> embedding_store_entry(const std::string& collection, std::size_t i,
                                                       const Value& chunk, const Value& embedding,
                                                       const ValueMap& metadata) {
  if (!chunk.is_string())
    return std::unexpected(NodeError::execution_failed(fmt::format("chunk at index {} is not a string", i)));
  if (!embedding.is_array())
    return std::unexpected(NodeError::execution_failed(fmt::format("embedding at index {} is not an array", i)));
  const core::Array& elements = embedding.as_array();
  RagStoreEntry entry;
  entry.embedding.reserve(elements.size());
  for (std::size_t j = 0; j < elements.size(); ++j) {
    if (!elements[j].is_float())
      return std::unexpected(NodeError::execution_failed(fmt::format("embedding[{}][{}] is not a float", i, j)));
    entry.embedding.push_back(elements[j].as_float());
  }
  entry.id = fmt::format("{}_{}", collection, i);
  entry.content = chunk.as_string().str();
  entry.metadata = metadata;
  return entry;
}

class EmbeddingStoreNode final : public builtin::BuiltinNode {
 public:
  explicit EmbeddingStoreNode(std::string collection)
      : BuiltinNode(kEmbeddingStore, embedding_store_ports(builtin::Describe::Yes).first,
                    embedding_store_ports(builtin::Describe::Yes).second),
        collection_(std::move(collection)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Array* chunks = node_config::find_array(inputs, "chunks");
    if (chunks == nullptr) co_return std::unexpected(NodeError::missing_input("chunks"));
    const core::Array* embeddings = node_config::find_array(inputs, "embeddings");
    if (embeddings == nullptr) co_return std::unexpected(NodeError::missing_input("embeddings"));
    if (chunks->size() != embeddings->size())
      co_return std::unexpected(NodeError::execution_failed(fmt::format(
          "chunks length ({}) does not match embeddings length ({})", chunks->size(), embeddings->size())));
    const ValueMap* given = node_config::find_object(inputs, "metadata");
    const ValueMap metadata = given != nullptr ? *given : ValueMap();
    RagVectorStore& store = RagVectorStore::instance();
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      VERIDED_CO_TRY(entry, embedding_store_entry(collection_, i, (*chunks)[i], (*embeddings)[i], metadata));
      store.upsert(collection_, std::move(*entry));
    }
    co_return ValueMap{{"stored_count", Value(static_cast<std::int64_t>(chunks->size()))},
                       {"collection", Value(collection_)}};
  }

 private:
  std::string collection_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_embedding_store_node(ValueMap config) {
  VERIDED_TRY(collection, config_text(config, "collection", "default"));
  return std::make_unique<EmbeddingStoreNode>(std::move(*collection));
}

}  // namespace

void register_embedding_store_node(workflow::NodeRegistry& registry) {
  register_rag_factory(registry, kEmbeddingStore, &embedding_store_ports, &make_embedding_store_node);
}

}  // namespace verided::nodes::rag
