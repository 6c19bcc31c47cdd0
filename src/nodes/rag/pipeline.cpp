// RAGPipelineNode: searches a collection of the process's RagVectorStore and assembles the
// hits' texts after a "Query: " header within an estimated token budget, with the hits
// it used.
#include "core/result_try.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/rag/vector_store.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using settings::SettingKind;
using settings::SettingRead;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kRagPipeline = "RAGPipelineNode";

// `query` and `query_embedding` are separate settings: the vector alone drives the search, and the
// text only appears in the header of the context. Nothing here checks that the two belong
// together.
const workflow::NodeSettings& pipeline_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "query", .kind = SettingKind::Text, .description = "User query", .required = true},
      query_embedding_setting(),
      collection_setting(),
      top_k_setting(),
      {.key = "max_context_tokens",
       .kind = SettingKind::Count,
       .read = SettingRead::Construction,
       .description = "Estimated tokens the context may hold; the first hit is always taken",
       .default_value = Value(4000)},
  }};
  return declared;
}

std::vector<workflow::ParamDef> pipeline_outputs(builtin::Describe d) {
  return builtin::make_params({{"context", K::String, false, std::nullopt, "Assembled context for LLM prompt"},
                               {"sources", ParamType::array_of(K::Object), false, std::nullopt,
                                "Source entries with content and score"},
                               {"source_count", K::Integer, false, std::nullopt, "Number of sources used"}},
                              d);
}

async::Task<workflow::NodeResult> run_pipeline(const settings::Values& made, settings::Values now, ValueMap inputs) {
  // A bad vector ends the coroutine here with its error, before the store is searched.
  VERIDED_CO_TRY(vector, read_query_embedding(inputs));
  // The hits are copies in rank order, so the loop below may move out of them without touching the
  // store.
  std::vector<RagSearchHit> hits =
      RagVectorStore::instance().search(made.text("collection").view(), *vector, made.count("top_k"));
  const std::uint64_t max_context_tokens = made.count("max_context_tokens");

  // The header and its separator are part of `context`, so they count towards the token budget.
  // With no hits they are the whole context, and `source_count` is 0.
  std::string context = "Query: ";
  context += now.text("query").view();
  context += kContextSeparator;
  core::Array sources;
  for (RagSearchHit& hit : hits) {
    const bool first = sources.empty();
    // The estimate covers the whole context as it would stand with this hit added, separator
    // included. The first hit skips the test, so it is taken even when it alone exceeds the
    // budget. Stopping at the first hit that does not fit, instead of trying shorter ones further
    // down, keeps the sources an unbroken run from the top of the ranking.
    if (!first &&
        estimate_tokens(context.size() + kContextSeparator.size() + hit.content.size()) > max_context_tokens)
      break;
    // The header already ends with a separator, so the first hit needs none.
    if (!first) context += kContextSeparator;
    context += hit.content;
    // The text must be appended before this line, because the move hands the hit's content over to
    // the source entry.
    sources.push_back(hit_to_value(std::move(hit)));
  }
  // Taken before `sources` is moved into the result, where its size could no longer be relied on.
  const auto count = static_cast<std::int64_t>(sources.size());
  co_return ValueMap{{"context", Value::from_string(std::move(context))},
                     {"sources", Value(std::move(sources))},
                     {"source_count", Value(count)}};
}

}  // namespace

void register_rag_pipeline_node(workflow::NodeRegistry& registry) {
  register_declared_rag_node(registry, kRagPipeline, pipeline_settings(), &pipeline_outputs, &run_pipeline);
}

}  // namespace verided::nodes::rag
