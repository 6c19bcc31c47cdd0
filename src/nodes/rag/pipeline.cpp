// RAGPipelineNode: searches a collection of the process's RagVectorStore and assembles the
// hits' texts after a "Query: " header within an estimated token budget, with the hits
// it used.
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

constexpr std::string_view kRagPipeline = "RAGPipelineNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> pipeline_ports(builtin::Describe d) {
  return {builtin::make_params({{"query", K::String, true, std::nullopt, "User query"},
                                {"query_embedding", ParamType::array_of(K::Float), true, std::nullopt,
                                 "Query embedding vector"}},
                               d),
          builtin::make_params({{"context", K::String, false, std::nullopt, "Assembled context for LLM prompt"},
                                {"sources", ParamType::array_of(K::Object), false, std::nullopt,
                                 "Source entries with content and score"},
                                {"source_count", K::Integer, false, std::nullopt, "Number of sources used"}},
                               d)};
}

struct PipelineSettings {
  std::string collection;
  std::uint64_t top_k;
  std::uint64_t max_context_tokens;
};

class RagPipelineNode final : public builtin::BuiltinNode {
 public:
  explicit RagPipelineNode(PipelineSettings settings)
      : BuiltinNode(kRagPipeline, pipeline_ports(builtin::Describe::Yes).first,
                    pipeline_ports(builtin::Describe::Yes).second),
        s_(std::move(settings)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::SharedText* query = node_config::find_string(inputs, "query");
    if (query == nullptr) co_return std::unexpected(NodeError::missing_input("query"));
    VERIDED_CO_TRY(vector, read_query_embedding(inputs));
    std::vector<RagSearchHit> hits = RagVectorStore::instance().search(s_.collection, *vector, s_.top_k);

    std::string context = "Query: ";
    context += query->view();
    context += kContextSeparator;
    core::Array sources;
    for (RagSearchHit& hit : hits) {
      const bool first = sources.empty();
      if (!first && estimate_tokens(context.size() + kContextSeparator.size() + hit.content.size()) >
                        s_.max_context_tokens)
        break;
      if (!first) context += kContextSeparator;
      context += hit.content;
      sources.push_back(hit_to_value(std::move(hit)));
    }
    const auto count = static_cast<std::int64_t>(sources.size());
    co_return ValueMap{{"context", Value::from_string(std::move(context))},
                       {"sources", Value(std::move(sources))},
                       {"source_count", Value(count)}};
  }

 private:
  PipelineSettings s_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_rag_pipeline_node(ValueMap config) {
  VERIDED_TRY(top_k, config_size(config, "top_k", 5));
  VERIDED_TRY(max_context_tokens, config_size(config, "max_context_tokens", 4000));
  VERIDED_TRY(collection, config_text(config, "collection", "default"));
  return std::make_unique<RagPipelineNode>(PipelineSettings{std::move(*collection), *top_k, *max_context_tokens});
}

}  // namespace

void register_rag_pipeline_node(workflow::NodeRegistry& registry) {
  register_rag_factory(registry, kRagPipeline, &pipeline_ports, &make_rag_pipeline_node);
}

}  // namespace verided::nodes::rag
