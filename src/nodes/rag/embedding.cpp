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
using settings::SettingKind;
using K = workflow::ParamType::Kind;

constexpr std::string_view kEmbeddingStore = "EmbeddingStoreNode";

// The declaration goes only as deep as an array of arrays for embeddings; the numbers inside are
// checked in embedding_store_entry. Metadata has neither a default nor a required mark, so
// store_embeddings handles its absence.
const workflow::NodeSettings& embedding_store_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "chunks",
       .kind = SettingKind::Array,
       .description = "Text chunks to store",
       .required = true,
       .element = SettingKind::Text},
      {.key = "embeddings",
       .kind = SettingKind::Array,
       .description = "Embedding vectors per chunk",
       .required = true,
       .element = SettingKind::Array},
      {.key = "metadata", .kind = SettingKind::Object, .description = "Metadata to attach to entries"},
      collection_setting(),
  }};
  return declared;
}

std::vector<workflow::ParamDef> embedding_store_outputs(builtin::Describe d) {
  return builtin::make_params({{"stored_count", K::Integer, false, std::nullopt, "Number of entries stored"},
                               {"collection", K::String, false, std::nullopt, "Name of the collection stored into"}},
                              d);
}

// The pair at index i as an entry, or the failure naming what is wrong with it.
Result<RagStoreEntry, NodeError> embedding_store_entry(const std::string& collection, std::size_t i,
                                                       const Value& chunk, const Value& embedding,
                                                       const ValueMap& metadata) {
  // The checks run before anything reaches the store, so a refused pair adds no entry of its own.
  if (!chunk.is_string())
    return std::unexpected(NodeError::execution_failed(fmt::format("chunk at index {} is not a string", i)));
  if (!embedding.is_array())
    return std::unexpected(NodeError::execution_failed(fmt::format("embedding at index {} is not an array", i)));
  const core::Array& elements = embedding.as_array();
  RagStoreEntry entry;
  entry.embedding.reserve(elements.size());
  for (std::size_t j = 0; j < elements.size(); ++j) {
    // Integers are refused rather than converted: if the first embedding holds the Integer 1 and
    // then 0.5, the failure names embedding[0][0].
    if (!elements[j].is_float())
      return std::unexpected(NodeError::execution_failed(fmt::format("embedding[{}][{}] is not a float", i, j)));
    entry.embedding.push_back(elements[j].as_float());
  }
  // The id depends on the collection name and position alone, so the third chunk for "docs" gets
  // "docs_2" in every run.
  entry.id = fmt::format("{}_{}", collection, i);
  entry.content = chunk.as_string().str();
  entry.metadata = metadata;
  return entry;
}

// The values read for the run go unnamed because arrays and free-form objects are judged but not
// kept there; the body takes them from inputs. The made reference must outlive the task.
async::Task<workflow::NodeResult> store_embeddings(const settings::Values& made, settings::Values,
                                                   ValueMap inputs) {
  const std::string collection = made.text("collection").str();
  const core::Array& chunks = inputs.find("chunks")->as_array();
  const core::Array& embeddings = inputs.find("embeddings")->as_array();
  // Compared before the first upsert, so 3 chunks with 2 embeddings store nothing. Two empty lists
  // pass and give a stored_count of 0.
  if (chunks.size() != embeddings.size())
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("chunks length ({}) does not match embeddings length ({})", chunks.size(), embeddings.size())));
  // Without metadata the entries get an empty map; otherwise the same metadata is attached to
  // every entry.
  const ValueMap* given = node_config::find_object(inputs, "metadata");
  const ValueMap metadata = given != nullptr ? *given : ValueMap();
  RagVectorStore& store = RagVectorStore::instance();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Checking and storing alternate, so a failure ends the run but does not undo earlier upserts:
    // a bad pair at index 2 leaves entries 0 and 1 in the store.
    VERIDED_CO_TRY(entry, embedding_store_entry(collection, i, chunks[i], embeddings[i], metadata));
    store.upsert(collection, std::move(*entry));
  }
  // Reached only after the loop has handled every pair, so the number of chunks is the number of
  // entries upserted.
  co_return ValueMap{{"stored_count", Value(static_cast<std::int64_t>(chunks.size()))},
                     {"collection", made.value("collection")}};
}

}  // namespace

void register_embedding_store_node(workflow::NodeRegistry& registry) {
  register_declared_rag_node(registry, kEmbeddingStore, embedding_store_settings(), &embedding_store_outputs,
                             &store_embeddings);
}

}  // namespace verided::nodes::rag
