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
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kRerank = "RerankNode";
constexpr double kOriginalWeight = 0.7;
constexpr double kKeywordWeight = 0.3;

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> rerank_ports(builtin::Describe d) {
  return {builtin::make_params({{"results", ParamType::array_of(K::Object), true, std::nullopt,
                                 "Search results with content and score fields"},
                                {"query", K::String, true, std::nullopt, "Query string for keyword matching"}},
                               d),
          builtin::make_params({{"reranked", ParamType::array_of(K::Object), false, std::nullopt,
                                 "Results with updated scores, sorted by relevance"}},
                               d)};
}

// The share of terms (with repeats) found in the lower-cased content.
double rerank_keyword_score(const std::vector<std::string>& terms, std::string_view content) {
  if (terms.empty()) return 0.0;
  const std::string lowered = lower_case(content);
  std::size_t found = 0;
  for (const std::string& term : terms)
    if (lowered.find(term) != std::string::npos) ++found;
  return static_cast<double>(found) / static_cast<double>(terms.size());
}

Value rerank_item(Value result, const std::vector<std::string>& terms) {
  ValueMap item;
  std::string_view content;
  double original = 0.0;
  if (result.is_object() && !result.as_object().empty()) {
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

// Holds only the inputs: nothing of the node is needed.
async::Task<workflow::NodeResult> rerank_results(ValueMap inputs) {
  Value* results = inputs.find("results");
  if (results == nullptr || !results->is_array()) co_return std::unexpected(NodeError::missing_input("results"));
  const core::SharedText* query = node_config::find_string(inputs, "query");
  if (query == nullptr) co_return std::unexpected(NodeError::missing_input("query"));
  const std::vector<std::string> terms = keyword_tokens(query->view());
  core::Array reranked;
  reranked.reserve(results->as_array().size());
  for (Value& result : results->as_array()) reranked.push_back(rerank_item(std::move(result), terms));
  score_order::sort_by_score_descending(reranked);
  co_return ValueMap{{"reranked", Value(std::move(reranked))}};
}

class RerankNode final : public builtin::BuiltinNode {
 public:
  RerankNode()
      : BuiltinNode(kRerank, rerank_ports(builtin::Describe::Yes).first, rerank_ports(builtin::Describe::Yes).second) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    return rerank_results(std::move(inputs));
  }
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_rerank_node(ValueMap) {
  return std::make_unique<RerankNode>();
}

}  // namespace

void register_rerank_node(workflow::NodeRegistry& registry) {
  register_rag_factory(registry, kRerank, &rerank_ports, &make_rerank_node);
}

}  // namespace verided::nodes::rag
