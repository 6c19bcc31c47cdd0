// StreamProducerNode: cuts a list into batches of the configured (or given) size.
#include <cstdint>
#include <limits>

#include "core/result_try.hpp"
#include "nodes/node_config.hpp"
#include "nodes/streaming/internal/streaming_common.hpp"
#include "nodes/streaming/streaming_nodes.hpp"

namespace verided::nodes::streaming {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kProducer = "StreamProducerNode";
constexpr std::int64_t kDefaultBatchSize = 1;

// A batch size of one or more, configured or given: a size below one, or one of another kind,
// is refused rather than replaced by the size in force.
Result<std::uint64_t, NodeError> batch_size(const ValueMap& map, std::uint64_t fallback) {
  return node_config::bounded_positive_count(map, "batch_size", fallback,
                                             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::pair<std::vector<workflow::ParamDef>, std::vector<workflow::ParamDef>> producer_ports(builtin::Describe d) {
  return {builtin::make_params({{"data", ParamType::array_of(K::Any), true, std::nullopt, "Array of values to produce"},
                                {"batch_size", K::Integer, false, std::nullopt,
                                 "Items per batch (overrides config default)"}},
                               d),
          builtin::make_params({{"items", ParamType::array_of(K::Any), false, std::nullopt, "Batched output items"},
                                {"total_count", K::Integer, false, std::nullopt, "Total number of input items"},
                                {"batch_count", K::Integer, false, std::nullopt, "Number of batches produced"}},
                               d)};
}

// Consecutive runs of `size` items, the last one holding the rest.
Array batches_of(const Array& data, std::uint64_t size) {
  Array out;
  out.reserve(data.size() / size + 1);
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(size, data.size() - start));
    out.emplace_back(Array(data.begin() + static_cast<std::ptrdiff_t>(start), data.begin() + static_cast<std::ptrdiff_t>(end)));
    start = end;
  }
  return out;
}

class StreamProducerNode final : public builtin::BuiltinNode {
 public:
  explicit StreamProducerNode(std::int64_t batch_size)
      : BuiltinNode(kProducer, producer_ports(builtin::Describe::Yes).first,
                    producer_ports(builtin::Describe::Yes).second),
        batch_size_(batch_size) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return produce(inputs);
  }

 private:
  workflow::NodeResult produce(const ValueMap& inputs) const {
    const Array* data = node_config::find_array(inputs, "data");
    if (data == nullptr) return std::unexpected(NodeError::missing_input("data"));
    auto read = batch_size(inputs, static_cast<std::uint64_t>(batch_size_));
    if (!read) return std::unexpected(std::move(read).error());
    const auto size = static_cast<std::int64_t>(*read);
    const auto total = static_cast<std::int64_t>(data->size());
    if (size == 1 || data->empty())
      return ValueMap{{"items", Value(*data)}, {"total_count", Value(total)}, {"batch_count", Value(total)}};
    Array batches = batches_of(*data, static_cast<std::uint64_t>(size));
    const auto count = static_cast<std::int64_t>(batches.size());
    return ValueMap{{"items", Value(std::move(batches))}, {"total_count", Value(total)}, {"batch_count", Value(count)}};
  }

  std::int64_t batch_size_;
};

}  // namespace

void register_stream_producer_node(workflow::NodeRegistry& registry) {
  register_streaming_factory(registry, kProducer, &producer_ports,
                             [](ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
                               VERIDED_TRY(size, batch_size(config, static_cast<std::uint64_t>(kDefaultBatchSize)));
                               return std::make_unique<StreamProducerNode>(static_cast<std::int64_t>(*size));
                             });
}

}  // namespace verided::nodes::streaming
