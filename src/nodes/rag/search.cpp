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
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kVectorSearch = "VectorSearchNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> vector_search_ports(builtin::Describe d) {
  return {builtin::make_params(
              {{"query_embedding", ParamType::array_of(K::Float), true, std::nullopt, "Query embedding vector"}}, d),
          builtin::make_params({{"results", ParamType::array_of(K::Object), false, std::nullopt,
                                 "Matching entries with id, content, score, metadata"}},
                               d)};
}

class VectorSearchNode final : public builtin::BuiltinNode {
 public:
  VectorSearchNode(std::string collection, std::uint64_t top_k)
      : BuiltinNode(kVectorSearch, vector_search_ports(builtin::Describe::Yes).first,
                    vector_search_ports(builtin::Describe::Yes).second),
        collection_(std::move(collection)),
        top_k_(top_k) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(query, read_query_embedding(inputs));
    core::Array results;
    for (RagSearchHit& hit : RagVectorStore::instance().search(collection_, *query, top_k_))
      results.push_back(hit_to_value(std::move(hit)));
    co_return ValueMap{{"results", Value(std::move(results))}};
  }

 private:
  std::string collection_;
  std::uint64_t top_k_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_vector_search_node(ValueMap config) {
  VERIDED_TRY(top_k, config_size(config, "top_k", 5));
  VERIDED_TRY(collection, config_text(config, "collection", "default"));
  return std::make_unique<VectorSearchNode>(std::move(*collection), *top_k);
}

}  // namespace

void register_vector_search_node(workflow::NodeRegistry& registry) {
  register_rag_factory(registry, kVectorSearch, &vector_search_ports, &make_vector_search_node);
}

}  // namespace verided::nodes::rag
