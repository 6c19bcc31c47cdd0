// VectorQueryNode: the records of its collection most similar to `query_vector` under the
// configured metric, optionally only those whose metadata carries `filter`.
#include <array>
#include <limits>

#include "core/result_try.hpp"
#include "nodes/node_util.hpp"
#include "nodes/vector/internal/vector_common.hpp"
#include "nodes/vector/vector_input.hpp"
#include "nodes/vector/vector_nodes.hpp"

namespace verided::nodes::vector {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kVectorQuery = "VectorQueryNode";
constexpr std::int64_t kDefaultTopK = 10;

// In the order of the metric's words ("DotProduct" reads as dot_product).
constexpr std::array<VectorMetric, 3> kMetricOfWord{VectorMetric::Cosine, VectorMetric::Euclidean,
                                                    VectorMetric::DotProduct};

// A negative count, read as unsigned, would place no limit; one of another kind would
// quietly become the default: both are refused.
const workflow::NodeSettings& query_settings() {
  // Built once, on the first call, and shared afterwards. The returned reference stays valid until
  // static teardown, so registration can hand it on without copying the list.
  static const workflow::NodeSettings declared{{
      {.key = "query_vector",
       .kind = settings::SettingKind::Array,
       .description = "Query embedding vector",
       .required = true,
       .element = settings::SettingKind::Number},
      {.key = "top_k",
       .kind = settings::SettingKind::Count,
       .description = "Maximum number of results (default 10)",
       .default_value = Value(kDefaultTopK),
       .max_integer = std::numeric_limits<std::int64_t>::max()},
      filter_setting("Metadata field matches to filter candidates"),
      collection_setting(),
      {.key = "metric",
       .kind = settings::SettingKind::Word,
       .read = settings::SettingRead::Construction,
       .description = "Similarity metric: cosine, euclidean or dot_product",
       .default_value = Value("cosine"),
       .words = {"cosine", "euclidean", "dot_product"}},
  }};
  return declared;
}

// The name "results" has to match the key that query_vectors puts in its map, since nothing here
// ties the two together.
std::vector<workflow::ParamDef> query_outputs(builtin::Describe d) {
  return builtin::make_params({{"results", ParamType::array_of(K::Object), false, std::nullopt,
                                "Matching entries with id, score, and metadata"}},
                              d);
}

// Takes the match by value so that its id and metadata can be moved into the new object; the
// caller must not use the match afterwards.
Value match_to_value(VectorMatch match) {
  return node_util::map_of("id", Value::from_string(std::move(match.id)), "score", static_cast<double>(match.score),
                           "metadata", std::move(match.metadata));
}

// `made` is a reference and has to outlive the suspended coroutine, while `now` and `inputs` are
// held in the coroutine's own frame. The collection and the metric come from `made`; `top_k` comes
// from `now`, the values handed over for this run.
async::Task<workflow::NodeResult> query_vectors(StoreRef store, const settings::Values& made, settings::Values now,
                                                ValueMap inputs) {
  // The result of `find` is used without a null check, which relies on `query_vector` being
  // declared as a required array. A refused element ends the run here, before the store is asked.
  VERIDED_CO_TRY(query, parse_query_vector(inputs.find("query_vector")->as_array()));
  // `word` gives the position of the configured word in the declared `words`, so "euclidean" is 1
  // and selects VectorMetric::Euclidean. A word added or moved there needs the same change in
  // kMetricOfWord, or the index picks another metric or runs past the array.
  const VectorMetric metric = kMetricOfWord[made.word("metric")];
  VERIDED_CO_TRY(matches, co_await store->query(made.text("collection").str(), std::move(*query), now.count("top_k"),
                                                metric, input_filter(inputs)));
  core::Array results;
  results.reserve(matches->size());
  // The output keeps the order in which the store returned the matches; nothing is sorted or cut
  // off here.
  for (VectorMatch& match : *matches) results.push_back(match_to_value(std::move(match)));
  co_return node_util::map_of("results", std::move(results));
}

}  // namespace

void register_vector_query_node(workflow::NodeRegistry& registry) {
  register_vector_factory(registry, kVectorQuery, query_settings(), &query_outputs, &query_vectors);
}

}  // namespace verided::nodes::vector
