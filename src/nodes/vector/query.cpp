// VectorQueryNode: the records of its collection most similar to `query_vector` under the
// configured metric, optionally only those whose metadata carries `filter`.
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "nodes/text_helpers.hpp"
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
constexpr std::uint64_t kDefaultTopK = 10;

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> query_ports(builtin::Describe d) {
  return {builtin::make_params(
              {{"query_vector", ParamType::array_of(K::Float), true, std::nullopt, "Query embedding vector"},
               {"top_k", ParamType(K::Integer), false, std::nullopt, "Maximum number of results (default 10)"},
               {"filter", ParamType(K::Object), false, std::nullopt, "Metadata field matches to filter candidates"}},
              d),
          builtin::make_params({{"results", ParamType::array_of(K::Object), false, std::nullopt,
                                 "Matching entries with id, score, and metadata"}},
                               d)};
}

// The "metric" setting read as a word ("DotProduct" is dot_product), "cosine" when absent.
Result<VectorMetric, NodeError> config_metric(const ValueMap& config) {
  static constexpr std::array<std::string_view, 3> kMetrics{"cosine", "euclidean", "dot_product"};
  static constexpr std::array<VectorMetric, 3> kMetricOf{VectorMetric::Cosine, VectorMetric::Euclidean,
                                                         VectorMetric::DotProduct};
  VERIDED_TRY(at, node_config::word_or(config, "metric", kMetrics, 0));
  return kMetricOf[*at];
}

// A negative count, read as unsigned, would place no limit; one of another kind would
// quietly become the default: both are refused.
Result<std::uint64_t, NodeError> input_top_k(const ValueMap& inputs) {
  return node_config::bounded_count(inputs, "top_k", kDefaultTopK, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

Value match_to_value(VectorMatch match) {
  return node_util::map_of("id", Value::from_string(std::move(match.id)), "score", static_cast<double>(match.score),
                           "metadata", std::move(match.metadata));
}

class VectorQueryNode final : public builtin::BuiltinNode {
 public:
  VectorQueryNode(StoreRef store, std::string collection, VectorMetric metric)
      : BuiltinNode(kVectorQuery, query_ports(builtin::Describe::Yes).first,
                    query_ports(builtin::Describe::Yes).second),
        store_(std::move(store)),
        collection_(std::move(collection)),
        metric_(metric) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    const core::Array* elements = node_config::find_array(inputs, "query_vector");
    if (elements == nullptr) co_return std::unexpected(NodeError::missing_input("query_vector"));
    VERIDED_CO_TRY(query, parse_query_vector(*elements));
    VERIDED_CO_TRY(top_k, input_top_k(inputs));
    VERIDED_CO_TRY(filter_given, input_filter(inputs));
    std::optional<ValueMap> filter = std::move(*filter_given);
    VERIDED_CO_TRY(matches, co_await store_->query(collection_, std::move(*query), *top_k, metric_, std::move(filter)));
    core::Array results;
    results.reserve(matches->size());
    for (VectorMatch& match : *matches) results.push_back(match_to_value(std::move(match)));
    co_return node_util::map_of("results", std::move(results));
  }

 private:
  StoreRef store_;
  std::string collection_;
  VectorMetric metric_;
};

Result<std::unique_ptr<workflow::Node>, NodeError> make_query_node(StoreRef store, ValueMap config) {
  VERIDED_TRY(metric, config_metric(config));
  VERIDED_TRY(collection, config_collection(config));
  return std::make_unique<VectorQueryNode>(std::move(store), std::move(*collection), *metric);
}

}  // namespace

void register_vector_query_node(workflow::NodeRegistry& registry) {
  register_vector_factory(registry, kVectorQuery, &query_ports, &make_query_node);
}

}  // namespace verided::nodes::vector
