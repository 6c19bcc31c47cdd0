// VectorSearchNode: the hits of a collection of the process's RagVectorStore nearest to a
// query vector.
#include "core/result_try.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/rag/vector_store.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kVectorSearch = "VectorSearchNode";

// All three settings come from the shared builders, so their names, defaults and reading times
// match those of `RAGPipelineNode`.
const workflow::NodeSettings& vector_search_settings() {
  static const workflow::NodeSettings declared{{query_embedding_setting(), collection_setting(), top_k_setting()}};
  return declared;
}

std::vector<workflow::ParamDef> vector_search_outputs(builtin::Describe d) {
  return builtin::make_params({{"results", ParamType::array_of(K::Object), false, std::nullopt,
                                "Matching entries with id, content, score, metadata"}},
                              d);
}

async::Task<workflow::NodeResult> search_vectors(const settings::Values& made, settings::Values, ValueMap inputs) {
  // An element that is not a float ends the run with an error before the store is touched.
  VERIDED_CO_TRY(query, read_query_embedding(inputs));
  core::Array results;
  // The hits arrive best first and keep that order in the output. They are the store's copies, so
  // moving them changes no stored entry. An unknown collection gives an empty array, not an error,
  // and an entry whose embedding differs in length from the query can still appear, with score 0.
  for (RagSearchHit& hit : RagVectorStore::instance().search(made.text("collection").view(), *query, made.count("top_k")))
    results.push_back(hit_to_value(std::move(hit)));
  co_return ValueMap{{"results", Value(std::move(results))}};
}

}  // namespace

void register_vector_search_node(workflow::NodeRegistry& registry) {
  register_declared_rag_node(registry, kVectorSearch, vector_search_settings(), &vector_search_outputs,
                             &search_vectors);
}

}  // namespace verided::nodes::rag
