// StreamConsumerNode: folds a list into one result by the named aggregation.
#include <array>

#include "core/result_try.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/streaming/internal/streaming_common.hpp"
#include "nodes/streaming/streaming_nodes.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::streaming {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kConsumer = "StreamConsumerNode";

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> consumer_ports(builtin::Describe d) {
  return {builtin::make_params({{"items", ParamType::array_of(K::Any), true, std::nullopt, "Array of values to consume"},
                                {"operation", K::String, true, std::nullopt,
                                 "Aggregation operation: collect, count, first, last, sum, flatten"}},
                               d),
          builtin::make_params({{"result", K::Any, false, std::nullopt, "Aggregated result"}}, d)};
}

// Integers add with two's-complement wrap-around, Floats in order; one Float makes the
// result a Float.
Result<Value, NodeError> sum_items(const Array& items) {
  std::uint64_t int_sum = 0;
  double float_sum = 0.0;
  bool any_float = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_integer()) {
      int_sum += static_cast<std::uint64_t>(items[i].as_integer());
    } else if (items[i].is_float()) {
      float_sum += items[i].as_float();
      any_float = true;
    } else {
      return std::unexpected(NodeError::invalid_input(fmt::format("items[{}]", i), "numeric (Integer or Float)",
                                                      debug_text(items[i])));
    }
  }
  const auto wrapped = static_cast<std::int64_t>(int_sum);
  if (!any_float) return Value(wrapped);
  return Value(static_cast<double>(wrapped) + float_sum);
}

Array flatten_items(const Array& items) {
  Array out;
  for (const Value& item : items) {
    if (item.is_array())
      out.insert(out.end(), item.as_array().begin(), item.as_array().end());
    else
      out.push_back(item);
  }
  return out;
}

constexpr std::array<std::string_view, 6> kConsumerOperations{"collect", "count", "first", "last", "sum", "flatten"};

Result<Value, NodeError> aggregate(const Array& items, std::string_view operation) {
  if (operation == "collect") return Value(items);
  if (operation == "count") return Value(static_cast<std::int64_t>(items.size()));
  if (operation == "first") return items.empty() ? Value() : items.front();
  if (operation == "last") return items.empty() ? Value() : items.back();
  if (operation == "sum") return sum_items(items);
  return Value(flatten_items(items));
}

async::Task<workflow::NodeResult> consume_items(ValueMap inputs) {
  const Array* items = node_config::find_array(inputs, "items");
  if (items == nullptr) co_return std::unexpected(NodeError::missing_input("items"));
  VERIDED_CO_TRY(operation, node_config::optional_word(inputs, "operation", kConsumerOperations));
  if (!*operation) co_return std::unexpected(NodeError::missing_input("operation"));
  VERIDED_CO_TRY(result, aggregate(*items, kConsumerOperations[**operation]));
  co_return ValueMap{{"result", std::move(*result)}};
}

}  // namespace

void register_stream_consumer_node(workflow::NodeRegistry& registry) {
  builtin::register_paired_node(registry, catalogue::row(kConsumer, kCategory), &consumer_ports, &consume_items);
}

}  // namespace verided::nodes::streaming
