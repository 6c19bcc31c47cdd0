// StreamConsumerNode: folds a list into one result by the named aggregation.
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
using K = workflow::ParamType::Kind;

// Folds the input list into a single value, chosen by an operation word that arrives with each
// execution. Registration hands the node framework a settings table, an output description and a
// coroutine. The coroutine casts the checked word to an enumerator and passes the list to one
// dispatching function. Only summing can fail, and its error becomes the node's result. No state
// is kept between executions.
constexpr std::string_view kConsumer = "StreamConsumerNode";

// Enumerators stand in the order of the operation words in consumer_settings, because
// consume_items casts the word's position straight to this type. "first" is at position 2 and so
// becomes First; a new operation must take the same place in both lists.
enum class Aggregation { Collect, Count, First, Last, Sum, Flatten };

const workflow::NodeSettings& consumer_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "items", .kind = settings::SettingKind::Array, .description = "Array of values to consume", .required = true},
      {.key = "operation",
       .kind = settings::SettingKind::Word,
       .description = "Aggregation operation: collect, count, first, last, sum, flatten",
       .required = true,
       .words = {"collect", "count", "first", "last", "sum", "flatten"}},
  }};
  return declared;
}

// The result is declared as Any because its kind follows the operation: collect and flatten give
// an Array, count an Integer, first and last whatever the item was.
std::vector<workflow::ParamDef> consumer_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Aggregated result"}}, d);
}

// Integers add with two's-complement wrap-around, Floats in order; one Float makes the
// result a Float.
Result<Value, NodeError> sum_items(const Array& items) {
  // Summed unsigned because signed overflow is undefined in C++, while unsigned arithmetic wraps:
  // the largest 64-bit integer plus 1 ends up as the smallest.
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
      // One item that is not a number fails the whole sum, and the error names its index, such as
      // items[2].
      return std::unexpected(node_config::wrong_kind(fmt::format("items[{}]", i), "a number", items[i]));
    }
  }
  const auto wrapped = static_cast<std::int64_t>(int_sum);
  if (!any_float) return Value(wrapped);
  // The integer total joins the floats only here, so [1, 0.5, 2] gives 3 + 0.5 = 3.5. An empty
  // list has left at the line above with Integer 0.
  return Value(static_cast<double>(wrapped) + float_sum);
}

// Opens one level only: [[1, [2]], 3] becomes [1, [2], 3]. An empty inner array adds nothing, and
// items that are not arrays stay in place.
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

Result<Value, NodeError> aggregate(const Array& items, Aggregation operation) {
  switch (operation) {
    case Aggregation::Collect: return Value(items);
    case Aggregation::Count: return Value(static_cast<std::int64_t>(items.size()));
    // An empty list has no first item and gives an empty Value instead of an error; Last does the
    // same.
    case Aggregation::First: return items.empty() ? Value() : items.front();
    case Aggregation::Last: return items.empty() ? Value() : items.back();
    case Aggregation::Sum: return sum_items(items);
    case Aggregation::Flatten: break;
  }
  return Value(flatten_items(items));
}

async::Task<workflow::NodeResult> consume_items(const settings::Values&, settings::Values now, ValueMap inputs) {
  // The lookup is dereferenced unchecked, relying on the declaration of items as a required Array.
  VERIDED_CO_TRY(result, aggregate(inputs.find("items")->as_array(), static_cast<Aggregation>(now.word("operation"))));
  co_return ValueMap{{"result", std::move(*result)}};
}

}  // namespace

void register_stream_consumer_node(workflow::NodeRegistry& registry) {
  builtin::register_declared_function_node(registry, catalogue::row(kConsumer, kCategory), consumer_settings(),
                                          &consumer_outputs, &consume_items);
}

}  // namespace verided::nodes::streaming
