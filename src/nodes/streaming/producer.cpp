// StreamProducerNode: cuts a list into batches of the configured (or given) size.
#include <cstdint>

#include "nodes/function_node.hpp"
#include "nodes/streaming/internal/streaming_common.hpp"
#include "nodes/streaming/streaming_nodes.hpp"

namespace verided::nodes::streaming {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

// Cuts a list into consecutive batches and reports how many items came in and how many entries
// went out. The batch size is resolved from the settings for each execution, then either the list
// is passed on as it is or a helper slices it into inner arrays. The helper divides by the size,
// so it depends on the minimum of 1 set in the settings table. Nothing is kept from one execution
// to the next.
constexpr std::string_view kProducer = "StreamProducerNode";

// A batch size below one, or one of another kind, is refused rather than replaced by the
// size in force; a fed size overrides the configured one.
const workflow::NodeSettings& producer_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "data", .kind = settings::SettingKind::Array, .description = "Array of values to produce", .required = true},
      {.key = "batch_size",
       .kind = settings::SettingKind::Count,
       .read = settings::SettingRead::Both,
       .description = "Items per batch (overrides config default)",
       .default_value = Value(1),
       .min_integer = 1},
  }};
  return declared;
}

// The items are an array of Any because their shape depends on the batch size: plain input items
// for size 1, inner arrays for larger sizes.
std::vector<workflow::ParamDef> producer_outputs(builtin::Describe d) {
  return builtin::make_params({{"items", ParamType::array_of(K::Any), false, std::nullopt, "Batched output items"},
                               {"total_count", K::Integer, false, std::nullopt, "Total number of input items"},
                               {"batch_count", K::Integer, false, std::nullopt, "Number of batches produced"}},
                              d);
}

// Consecutive runs of `size` items, the last one holding the rest.
Array batches_of(const Array& data, std::uint64_t size) {
  Array out;
  // The size must not be zero here. The quotient plus one leaves room for a short last batch: 7
  // items in threes reserve 7 / 3 + 1 = 3 places, while 6 items reserve one more than they need.
  out.reserve(data.size() / size + 1);
  for (std::size_t start = 0; start < data.size();) {
    // Taking the smaller of the size and what remains keeps the end inside the list and the
    // addition from overflowing, even for a huge size. With 7 items and size 3 the ends are 3, 6
    // and 7.
    const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(size, data.size() - start));
    out.emplace_back(Array(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end)));
    start = end;
  }
  return out;
}

async::Task<workflow::NodeResult> produce(const settings::Values&, settings::Values now, ValueMap inputs) {
  // Refers into inputs, which the coroutine holds by value, so the list stays valid until the
  // result is built.
  const Array& data = inputs.find("data")->as_array();
  const std::uint64_t size = now.count("batch_size");
  const auto total = static_cast<std::int64_t>(data.size());
  // With size 1 the items go out unwrapped, [a, b] and not [[a], [b]], and the batch count equals
  // the item count. An empty list takes the same way out and reports zero for both counts.
  if (size == 1 || data.empty())
    co_return ValueMap{{"items", Value(data)}, {"total_count", Value(total)}, {"batch_count", Value(total)}};
  Array batches = batches_of(data, size);
  // Counted before the next statement moves the batches away.
  const auto count = static_cast<std::int64_t>(batches.size());
  co_return ValueMap{{"items", Value(std::move(batches))}, {"total_count", Value(total)}, {"batch_count", Value(count)}};
}

}  // namespace

void register_stream_producer_node(workflow::NodeRegistry& registry) {
  builtin::register_declared_function_node(registry, catalogue::row(kProducer, kCategory), producer_settings(),
                                          &producer_outputs, &produce);
}

}  // namespace verided::nodes::streaming
