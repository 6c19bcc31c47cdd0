// BatchProcessorNode: runs a list of items through the fixed item step in consecutive
// batches under a concurrency bound and an error strategy, and reports the counts, the
// per-item results and errors in item order, the time taken and the throughput. It keeps
// nothing between executions.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "nodes/text_helpers.hpp"
#include "nodes/transaction/batch_runner.hpp"
#include "nodes/transaction/internal/txn_common.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace verided::nodes::transaction {

namespace batch {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kType = "BatchProcessorNode";

std::vector<workflow::ParamDef> inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"items", ParamType::array_of(K::Any), true, std::nullopt, "Items to process"},
       {"batch_size", K::Integer, false, std::nullopt, "Number of items per batch (default: 100)"},
       {"concurrency", K::Integer, false, std::nullopt, "Max concurrent batches (default: 4)"},
       {"on_error", K::String, false, std::nullopt, "Error strategy: continue, stop, or retry"},
       {"retry_attempts", K::Integer, false, std::nullopt, "Retry attempts per failed item (default: 3)"}},
      d);
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"processed", K::Integer, false, std::nullopt, "Number of successfully processed items"},
       {"failed", K::Integer, false, std::nullopt, "Number of failed items"},
       {"results", ParamType::array_of(K::Any), false, std::nullopt, "Results from processing"},
       {"errors", ParamType::array_of(K::Object), false, std::nullopt, "Error details for failed items"},
       {"duration_ms", K::Integer, false, std::nullopt, "Total processing time in milliseconds"},
       {"throughput_ops_per_sec", K::Float, false, std::nullopt, "Items processed per second"}},
      d);
}

// The fixed item step: a null item fails; any other is wrapped, by way of its JSON form.
async::Task<Result<Value, std::string>> process_item(Value item) {
  if (item.is_null()) co_return std::unexpected(std::string("cannot process null item"));
  co_return Value(ValueMap{{"item", Value::from_json(item.to_json())}, {"status", "processed"}});
}

// The largest batch size, concurrency or retry count taken: the runner's own permit bound.
constexpr std::uint64_t kMaxSetting = (std::uint64_t{1} << 61) - 1;

// Each count from `given` under its name, else the one in `base`. A count given at another
// kind, negative, or (for the batch size and the concurrency) zero is refused naming it:
// read any other way it would quietly become a bound the user did not set.
Result<BatchSettings, NodeError> read_batch_settings(BatchSettings base, const ValueMap& given) {
  using node_config::bounded_count;
  using node_config::bounded_positive_count;
  VERIDED_TRY(batch_size, bounded_positive_count(given, "batch_size", static_cast<std::uint64_t>(base.batch_size),
                                                 kMaxSetting));
  VERIDED_TRY(concurrency, bounded_positive_count(given, "concurrency", static_cast<std::uint64_t>(base.concurrency),
                                                  kMaxSetting));
  VERIDED_TRY(retries, bounded_count(given, "retry_attempts", static_cast<std::uint64_t>(base.retry_attempts),
                                     kMaxSetting));
  base.batch_size = static_cast<std::int64_t>(*batch_size);
  base.concurrency = static_cast<std::int64_t>(*concurrency);
  base.retry_attempts = static_cast<std::int64_t>(*retries);
  // The error policy is kept in its listed form, which the runner compares with: "Stop" stops,
  // and a policy nobody listed ("abort") is refused rather than run as "continue". The base
  // holds a listed form already (the default, or the configured one read here).
  static constexpr std::array<std::string_view, 3> kPolicies{"continue", "stop", "retry"};
  const auto configured = static_cast<std::size_t>(std::ranges::find(kPolicies, base.on_error) - kPolicies.begin());
  VERIDED_TRY(on_error, node_config::word_or(given, "on_error", kPolicies, configured));
  base.on_error = std::string(kPolicies[*on_error]);
  return base;
}

// Items per second over the time the batch took, as measured by the steady clock in
// nanoseconds: always finite, since a batch done within one tick of the clock is counted as
// taking that tick (an infinite rate has no JSON form and would reach a peer as null).
double throughput(std::int64_t processed, std::chrono::nanoseconds elapsed) {
  if (processed <= 0) return 0.0;
  const auto ticks = std::max<std::chrono::nanoseconds::rep>(elapsed.count(), 1);
  return static_cast<double>(processed) * 1e9 / static_cast<double>(ticks);
}

class BatchProcessorNode final : public builtin::BuiltinNode {
 public:
  explicit BatchProcessorNode(BatchSettings settings)
      : BuiltinNode(kType, inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)),
        settings_(std::move(settings)) {}

  static Result<std::unique_ptr<workflow::Node>, NodeError> create(const ValueMap& config) {
    VERIDED_TRY(s, read_batch_settings(BatchSettings{}, config));
    return std::make_unique<BatchProcessorNode>(std::move(*s));
  }

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    const Value* items = inputs.find("items");
    if (items == nullptr) co_return std::unexpected(NodeError::missing_input("items"));
    if (!items->is_array()) co_return std::unexpected(NodeError::invalid_input("items", "Array", debug_text(*items)));
    core::Array list = items->as_array();
    VERIDED_CO_TRY(settings, read_batch_settings(settings_, inputs));
    const auto start = Clock::now();
    auto running = run_batches(std::move(list), std::move(*settings), &process_item, ctx.cancellation);
    BatchOutcome outcome = co_await std::move(running);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const std::int64_t duration_ms = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 0);
    co_return ValueMap{{"processed", outcome.processed},
                       {"failed", outcome.failed},
                       {"results", std::move(outcome.results)},
                       {"errors", std::move(outcome.errors)},
                       {"duration_ms", duration_ms},
                       {"throughput_ops_per_sec", throughput(outcome.processed, elapsed)}};
  }

 private:
  BatchSettings settings_;
};

}  // namespace batch

std::unique_ptr<workflow::NodeFactory> batch_processor_factory() {
  auto metadata = catalogue::metadata(catalogue::row(batch::kType, "enterprise"),
                                      batch::inputs(builtin::Describe::No), batch::outputs(builtin::Describe::No));
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](core::ValueMap config) { return batch::BatchProcessorNode::create(config); });
}

}  // namespace verided::nodes::transaction
