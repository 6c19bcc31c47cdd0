// RerankNode: re-scores search hits by mixing their similarity score with the share of
// query keywords found in their content, then ranks them again.
#include "nodes/node_config.hpp"
#include "nodes/rag/internal/rag_common.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/score_order.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::rag {

namespace {

using core::Value;
using core::ValueMap;
using settings::SettingKind;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kRerank = "RerankNode";
// The two weights add up to 1, so a mix of two scores between 0 and 1 stays in that range. An
// original score of 0.8 with a keyword share of 0.5 gives 0.56 + 0.15 = 0.71.
constexpr double kOriginalWeight = 0.7;
constexpr double kKeywordWeight = 0.3;

const workflow::NodeSettings& rerank_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "results",
       .kind = SettingKind::Array,
       .description = "Search results with content and score fields",
       .required = true,
       .element = SettingKind::Object},
      {.key = "query", .kind = SettingKind::Text, .description = "Query string for keyword matching", .required = true},
  }};
  return declared;
}

std::vector<workflow::ParamDef> rerank_outputs(builtin::Describe d) {
  return builtin::make_params({{"reranked", ParamType::array_of(K::Object), false, std::nullopt,
                                "Results with updated scores, sorted by relevance"}},
                              d);
}

// The share of terms (with repeats) found in the lower-cased content.
double rerank_keyword_score(const std::vector<std::string>& terms, std::string_view content) {
  // Without this a query that yields no terms would divide 0 by 0 and give NaN.
  if (terms.empty()) return 0.0;
  // Only the content is lowered here, so the terms must arrive in lower case already or they would
  // miss their matches.
  const std::string lowered = lower_case(content);
  std::size_t found = 0;
  // This is a substring search, so "cat" is also found in "concatenate". Repeated terms weigh
  // more: "red", "red", "fox" against "a red car" scores 2/3.
  for (const std::string& term : terms)
    if (lowered.find(term) != std::string::npos) ++found;
  return static_cast<double>(found) / static_cast<double>(terms.size());
}

// Takes the result over and returns it with its score fields set, keeping its other keys such as
// `id`. A result that is not an object, or is an empty one, becomes an object holding just the
// three score fields.
Value rerank_item(Value result, const std::vector<std::string>& terms) {
  ValueMap item;
  std::string_view content;
  double original = 0.0;
  if (result.is_object() && !result.as_object().empty()) {
    // The score has to be read before the next line moves the object out of `result`.
    original = score_order::result_score(result);
    item = std::move(result.as_object());
  }
  if (const auto* text = node_config::find_string(item, "content")) content = text->view();
  // Scored before the item gains keys, while the view into its text is still valid.
  const double keyword = rerank_keyword_score(terms, content);
  item.insert("score", Value(original * kOriginalWeight + keyword * kKeywordWeight));
  item.insert("original_score", Value(original));
  item.insert("keyword_score", Value(keyword));
  return Value(std::move(item));
}

async::Task<workflow::NodeResult> rerank_results(const settings::Values&, settings::Values now, ValueMap inputs) {
  // The query is split once and the terms are shared by all results. With no terms each keyword
  // score is 0, and the final score is 0.7 times the original.
  const std::vector<std::string> terms = keyword_tokens(now.text("query").view());
  core::Array& results = inputs.find("results")->as_array();
  core::Array reranked;
  reranked.reserve(results.size());
  // Each result is moved out of the input array, which this coroutine owns and does not read
  // again.
  for (Value& result : results) reranked.push_back(rerank_item(std::move(result), terms));
  // The mix can change the order: a hit at 0.9 with no keywords falls to 0.63, while one at 0.6
  // with all of them rises to 0.72 and goes ahead.
  score_order::sort_by_score_descending(reranked);
  co_return ValueMap{{"reranked", Value(std::move(reranked))}};
}

}  // namespace

void register_rerank_node(workflow::NodeRegistry& registry) {
  register_declared_rag_node(registry, kRerank, rerank_settings(), &rerank_outputs, &rerank_results);
}

}  // namespace verided::nodes::rag
