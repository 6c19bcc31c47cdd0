// SagaStepNode: one step of a saga. Executing records the step's forward action (by its
// descriptor: "noop", "fail" or any other type echoing its parameters) with its
// compensating action in the process-wide step registry; compensating marks the registered
// step compensated, once. No action reaches anything outside the registry.
//
// Each operation runs under the step's time limit. It waits on nothing but the registry's
// locks, so it runs on a blocking thread where a wait for a lock cannot hold up the
// runtime; when the limit passes first the step fails as timed out, and the operation, if
// it ever gets its lock, leaves the registry as it was.
#include <chrono>
#include <limits>
#include <mutex>
#include <string>

#include "async/blocking_pool.hpp"
#include "async/cancellation_token.hpp"
#include "async/timed_race.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_settings.hpp"
#include "nodes/transaction/internal/saga_step.hpp"
#include "nodes/transaction/internal/txn_common.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace verided::nodes::transaction {

namespace detail {

core::ShardedMap<SagaStepEntry>& saga_step_registry() {
  static core::ShardedMap<SagaStepEntry> registry;
  return registry;
}

std::string saga_step_key(std::string_view saga_id, std::string_view step_id) {
  std::string key;
  key.reserve(saga_id.size() + 1 + step_id.size());
  key.append(saga_id).push_back(':');
  key.append(step_id);
  return key;
}

void ensure_step_registered(const std::string& saga_id, const std::string& step_id,
                            const core::json::Json& compensate_action) {
  saga_step_registry().upsert(saga_step_key(saga_id, step_id), [&](SagaStepEntry& entry) {
    if (entry.written) return;
    entry = SagaStepEntry{step_id, saga_id, compensate_action, std::nullopt, 0, SagaStepEntryStatus::Completed, true};
  });
}

}  // namespace detail

namespace saga_step {

using core::Value;
using core::ValueMap;
using core::json::Json;
using detail::SagaStepEntry;
using detail::SagaStepEntryStatus;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kType = "SagaStepNode";
constexpr std::chrono::seconds kDefaultTimeout{30};

enum class Operation { Execute, Compensate };

// An action descriptor that is no object is a custom action without parameters, so both
// descriptors take any value. The time limit has the time-out reader of every outbound node
// (a positive Integer of seconds), so it is declared of any kind and read by it.
const workflow::NodeSettings& step_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "step_id",
       .kind = SettingKind::Text,
       .description = "Unique step identifier within the saga",
       .required = true},
      {.key = "saga_id",
       .kind = SettingKind::Text,
       .description = "Saga identifier this step belongs to",
       .required = true},
      {.key = "action", .description = "Forward action descriptor"},
      {.key = "compensate_action", .description = "Compensating action descriptor for rollback"},
      {.key = "timeout_seconds",
       .read = settings::SettingRead::Both,
       .description = "Step execution timeout (default 30)"},
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "execute or compensate (default: execute)",
       .default_value = Value::from_str("execute"),
       .words = {"execute", "compensate"}},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"step_result", K::Object, false, std::nullopt, "Result from executing the action"},
       {"step_status", K::String, false, std::nullopt, "Step status: completed, failed, or compensated"},
       {"compensation_available", K::Boolean, false, std::nullopt, "Whether compensation is registered"},
       {"execution_time_ms", K::Integer, false, std::nullopt, "Execution time in milliseconds"}},
      d);
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ValueMap step_output(const std::optional<Json>& result, std::string_view status, bool compensation_available,
                     std::uint64_t execution_time_ms) {
  return ValueMap{{"step_result", result ? Value::from_json(*result) : Value(ValueMap())},
                  {"step_status", Value(status)},
                  {"compensation_available", compensation_available},
                  {"execution_time_ms", core::saturating_narrow<std::int64_t>(execution_time_ms)}};
}

// The forward result of a descriptor other than "fail".
Json forward_result(const std::string& type, const Json& action) {
  if (type == "noop") return Json::Object{{"action_type", "noop"}, {"status", "ok"}};
  const Json* params = action.find("params");
  return Json::Object{{"action_type", type}, {"params", params != nullptr ? *params : Json(Json::Object{})},
                      {"status", "ok"}};
}

struct StepIds {
  std::string step_id;
  std::string saga_id;
  std::string key;
};

// Decides, once, whether an operation took effect within its time limit: the operation
// claims its output at the moment it would change the registry, the waiter expires the
// gate when the limit passes. Whichever comes first wins, so a step reported as timed out
// never changes the registry afterwards, and one that changed it is reported as done.
class CommitGate {
 public:
  // True when the operation may take effect; its output is kept for the waiter.
  bool claim(const NodeResult& output) {
    std::lock_guard lock(mu_);
    if (expired_) return false;
    claimed_ = output;
    return true;
  }
  // The claimed output when the operation claimed first; otherwise none, and no claim can
  // follow.
  std::optional<NodeResult> expire() {
    std::lock_guard lock(mu_);
    if (claimed_) return claimed_;
    expired_ = true;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  bool expired_ = false;
  std::optional<NodeResult> claimed_;
};

NodeError timed_out(const std::string& step_id, std::chrono::seconds limit) {
  return NodeError::execution_failed("saga step '" + step_id + "' timed out after " +
                                     std::to_string(limit.count()) + "s");
}

// What an operation answers once its gate was expired: nobody reads it.
NodeResult gate_closed(const StepIds& ids) {
  return std::unexpected(NodeError::execution_failed("saga step '" + ids.step_id + "' timed out"));
}

// Writes `entry` as the step's and answers `output`, or answers the closed gate and writes
// nothing. The claim is made under the entry's lock, so the entry is written exactly when the
// step is reported with `output`.
NodeResult record_step(const StepIds& ids, CommitGate& gate, NodeResult output, SagaStepEntry entry) {
  const bool written = detail::saga_step_registry().upsert(ids.key, [&](SagaStepEntry& stored) {
    if (!gate.claim(output)) return false;
    stored = std::move(entry);
    return true;
  });
  return written ? output : gate_closed(ids);
}

NodeResult execute_step(const StepIds& ids, const ValueMap& inputs, CommitGate& gate) {
  const Value* action_input = inputs.find("action");
  if (action_input == nullptr) return std::unexpected(NodeError::missing_input("action"));
  const Json action = action_input->to_json();
  const Value* compensate_input = inputs.find("compensate_action");
  const Json compensate = compensate_input != nullptr ? compensate_input->to_json() : Json(Json::Object{});
  const auto start = Clock::now();
  // A step that completed before is not run again, whatever the new descriptor says.
  auto done = detail::saga_step_registry().get(ids.key);
  if (done && done->written && done->status == SagaStepEntryStatus::Completed) {
    NodeResult stored = step_output(done->result, "completed", true, done->execution_time_ms);
    return gate.claim(stored) ? stored : gate_closed(ids);
  }
  const std::string type = detail::action_type(action);
  if (type == "fail") {
    NodeResult failed =
        std::unexpected(NodeError::execution_failed("saga step '" + ids.step_id + "' action explicitly failed"));
    return record_step(ids, gate, std::move(failed),
                       SagaStepEntry{ids.step_id, ids.saga_id, compensate, std::nullopt, elapsed_ms(start),
                                     SagaStepEntryStatus::Failed, true});
  }
  Json result = forward_result(type, action);
  const std::uint64_t ms = elapsed_ms(start);
  NodeResult output = step_output(result, "completed", true, ms);
  return record_step(ids, gate, std::move(output),
                     SagaStepEntry{ids.step_id, ids.saga_id, compensate, result, ms, SagaStepEntryStatus::Completed,
                                   true});
}

NodeResult compensate_step(const StepIds& ids, CommitGate& gate) {
  const auto start = Clock::now();
  return detail::saga_step_registry().update(ids.key, [&](SagaStepEntry* entry) -> NodeResult {
    if (entry == nullptr || !entry->written)
      return std::unexpected(
          NodeError::execution_failed("saga step '" + ids.saga_id + ":" + ids.step_id + "' not found in registry"));
    // Compensated once: a later call reports the stored forward result.
    if (entry->status == SagaStepEntryStatus::Compensated) {
      NodeResult stored = step_output(entry->result, "compensated", false, entry->execution_time_ms);
      return gate.claim(stored) ? stored : gate_closed(ids);
    }
    Json record = Json::Object{{"compensation_type", detail::action_type(entry->compensate_action)},
                               {"status", "compensated"}};
    const std::uint64_t ms = elapsed_ms(start);
    NodeResult output = step_output(record, "compensated", false, ms);
    if (!gate.claim(output)) return gate_closed(ids);
    entry->status = SagaStepEntryStatus::Compensated;
    entry->execution_time_ms = ms;
    return output;
  });
}

// The operation `operation` of the step, run on a blocking thread.
async::Task<NodeResult> run_operation(StepIds ids, Operation operation, ValueMap inputs,
                                      std::shared_ptr<CommitGate> gate) {
  return async::blocking([ids = std::move(ids), operation, inputs = std::move(inputs),
                          gate = std::move(gate)]() -> NodeResult {
    if (operation == Operation::Compensate) return compensate_step(ids, *gate);
    return execute_step(ids, inputs, *gate);
  });
}

// The operation bounded by `limit`: its own outcome when it ends first (or took effect
// first), the time-out otherwise.
async::Task<NodeResult> run_bounded(StepIds ids, Operation operation, ValueMap inputs, std::chrono::seconds limit) {
  auto gate = std::make_shared<CommitGate>();
  const std::string step_id = ids.step_id;
  auto operation_task = run_operation(std::move(ids), operation, std::move(inputs), gate);
  auto raced = async::race_timer(std::move(operation_task), limit, async::CancellationToken());
  std::optional<NodeResult> outcome = co_await std::move(raced);
  if (outcome) co_return std::move(*outcome);
  if (auto claimed = gate->expire()) co_return std::move(*claimed);
  co_return std::unexpected(timed_out(step_id, limit));
}

class SagaStepNode final : public builtin::BuiltinNode {
 public:
  explicit SagaStepNode(std::chrono::seconds timeout)
      : BuiltinNode(kType, workflow::declared_inputs(step_settings(), true), outputs(builtin::Describe::Yes)),
        timeout_(timeout) {}

  // The node with the configured `timeout_seconds`; a value that bounds nothing (not a
  // positive Integer) is refused rather than ignored.
  static Result<std::unique_ptr<workflow::Node>, NodeError> make(const ValueMap& config) {
    VERIDED_TRY(made, settings::read_when_made(kType, step_settings(), config));
    VERIDED_TRY(timeout, node_egress::timeout_seconds_setting(config, "timeout_seconds", kDefaultTimeout));
    return std::make_unique<SagaStepNode>(*timeout);
  }

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, settings::read_when_run(step_settings(), inputs));
    VERIDED_CO_TRY(limit, node_egress::timeout_seconds_setting(inputs, "timeout_seconds", timeout_));
    const std::string step_id = now->text("step_id").str();
    const std::string saga_id = now->text("saga_id").str();
    StepIds ids{step_id, saga_id, detail::saga_step_key(saga_id, step_id)};
    auto bounded = run_bounded(std::move(ids), static_cast<Operation>(now->word("operation")), std::move(inputs), *limit);
    co_return co_await std::move(bounded);
  }

 private:
  std::chrono::seconds timeout_;
};

}  // namespace saga_step

namespace detail {

std::unique_ptr<workflow::Node> make_default_saga_step_node() {
  return std::make_unique<saga_step::SagaStepNode>(saga_step::kDefaultTimeout);
}

}  // namespace detail

std::unique_ptr<workflow::NodeFactory> saga_step_factory() {
  auto metadata = settings::declared(catalogue::metadata(catalogue::row(saga_step::kType, "transaction"), {},
                                                         saga_step::outputs(builtin::Describe::No)),
                                     saga_step::step_settings());
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](core::ValueMap config) { return saga_step::SagaStepNode::make(config); });
}

}  // namespace verided::nodes::transaction
