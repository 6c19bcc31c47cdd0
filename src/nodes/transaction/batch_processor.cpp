// BatchProcessorNode: runs a list of items through the fixed item step in consecutive
// batches under a concurrency bound and an error strategy, and reports the counts, the
// per-item results and errors in item order, the time taken and the throughput. It keeps
// nothing between executions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/node_util.hpp"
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

// The largest batch size, concurrency or retry count taken: the runner's own permit bound.
constexpr std::int64_t kMaxSetting = (std::int64_t{1} << 61) - 1;

// A count of another kind, negative, or (for the batch size and the concurrency) zero is
// refused naming it: read any other way it would quietly become a bound the user did not set.
// A policy nobody listed ("abort") is refused rather than run as "continue".
const workflow::NodeSettings& batch_settings() {
  static const workflow::NodeSettings declared = [] {
    using settings::SettingKind;
    using settings::SettingRead;
    const BatchSettings defaults;
    return workflow::NodeSettings{{
        {.key = "items", .kind = SettingKind::Array, .description = "Items to process", .required = true},
        {.key = "batch_size",
         .kind = SettingKind::Count,
         .read = SettingRead::Both,
         .description = "Number of items per batch (default: 100)",
         .default_value = Value(defaults.batch_size),
         .min_integer = 1,
         .max_integer = kMaxSetting},
        {.key = "concurrency",
         .kind = SettingKind::Count,
         .read = SettingRead::Both,
         .description = "Max concurrent batches (default: 4)",
         .default_value = Value(defaults.concurrency),
         .min_integer = 1,
         .max_integer = kMaxSetting},
        {.key = "on_error",
         .kind = SettingKind::Word,
         .read = SettingRead::Both,
         .description = "Error strategy: continue, stop, or retry",
         .default_value = Value::from_str(defaults.on_error),
         .words = {"continue", "stop", "retry"}},
        {.key = "retry_attempts",
         .kind = SettingKind::Count,
         .read = SettingRead::Both,
         .description = "Retry attempts per failed item (default: 3)",
         .default_value = Value(defaults.retry_attempts),
         .max_integer = kMaxSetting},
    }};
  }();
  return declared;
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

// The runner compares the error policy in its listed form, the form a word is read in.
BatchSettings batch_settings_of(const settings::Values& now) {
  return BatchSettings{static_cast<std::int64_t>(now.count("batch_size")),
                       static_cast<std::int64_t>(now.count("concurrency")), now.text("on_error").str(),
                       static_cast<std::int64_t>(now.count("retry_attempts"))};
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
  explicit BatchProcessorNode(settings::Values made)
      : BuiltinNode(kType, workflow::declared_inputs(batch_settings(), true), outputs(builtin::Describe::Yes)),
        made_(std::move(made)) {}

  static Result<std::unique_ptr<workflow::Node>, NodeError> create(const ValueMap& config) {
    VERIDED_TRY(made, settings::read_when_made(kType, batch_settings(), config));
    return std::make_unique<BatchProcessorNode>(std::move(*made));
  }

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(batch_settings(), inputs, &made_));
    core::Array list = std::move(inputs.find("items")->as_array());
    const auto start = Clock::now();
    auto running = run_batches(std::move(list), batch_settings_of(*now), &process_item, ctx.cancellation);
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
  settings::Values made_;
};

}  // namespace batch

std::unique_ptr<workflow::NodeFactory> batch_processor_factory() {
  auto metadata = settings::declared(
      catalogue::metadata(catalogue::row(batch::kType, "enterprise"), {}, batch::outputs(builtin::Describe::No)),
      batch::batch_settings());
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](core::ValueMap config) { return batch::BatchProcessorNode::create(config); });
}

}  // namespace verided::nodes::transaction
