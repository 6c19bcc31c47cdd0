// SagaStepNode: one step of a saga. Executing records the step's forward action (by its
// descriptor: "noop", "fail" or any other type echoing its parameters) with its
// compensating action in the process-wide step registry; compensating marks the registered
// step compensated, once. No action reaches anything outside the registry.
#include <chrono>
#include <limits>
#include <string>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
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
constexpr std::int64_t kDefaultTimeoutSeconds = 30;

std::vector<workflow::ParamDef> inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"step_id", K::String, true, std::nullopt, "Unique step identifier within the saga"},
       {"saga_id", K::String, true, std::nullopt, "Saga identifier this step belongs to"},
       {"action", K::Object, false, std::nullopt, "Forward action descriptor"},
       {"compensate_action", K::Object, false, std::nullopt, "Compensating action descriptor for rollback"},
       {"timeout_seconds", K::Integer, false, std::nullopt, "Step execution timeout (default 30)"},
       {"operation", K::String, false, std::nullopt, "execute or compensate (default: execute)"}},
      d);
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

NodeResult execute_step(const StepIds& ids, const ValueMap& inputs) {
  const Value* action_input = inputs.find("action");
  if (action_input == nullptr) return std::unexpected(NodeError::missing_input("action"));
  const Json action = action_input->to_json();
  const Value* compensate_input = inputs.find("compensate_action");
  const Json compensate = compensate_input != nullptr ? compensate_input->to_json() : Json(Json::Object{});
  const auto start = Clock::now();
  // A step that completed before is not run again, whatever the new descriptor says.
  if (auto done = detail::saga_step_registry().get(ids.key); done && done->status == SagaStepEntryStatus::Completed)
    return step_output(done->result, "completed", true, done->execution_time_ms);
  const std::string type = detail::action_type(action);
  if (type == "fail") {
    detail::saga_step_registry().insert(
        ids.key, SagaStepEntry{ids.step_id, ids.saga_id, compensate, std::nullopt, elapsed_ms(start),
                               SagaStepEntryStatus::Failed, true});
    return std::unexpected(NodeError::execution_failed("saga step '" + ids.step_id + "' action explicitly failed"));
  }
  Json result = forward_result(type, action);
  const std::uint64_t ms = elapsed_ms(start);
  detail::saga_step_registry().insert(
      ids.key, SagaStepEntry{ids.step_id, ids.saga_id, compensate, result, ms, SagaStepEntryStatus::Completed, true});
  return step_output(result, "completed", true, ms);
}

NodeResult compensate_step(const StepIds& ids) {
  const auto start = Clock::now();
  return detail::saga_step_registry().update(ids.key, [&](SagaStepEntry* entry) -> NodeResult {
    if (entry == nullptr || !entry->written)
      return std::unexpected(
          NodeError::execution_failed("saga step '" + ids.saga_id + ":" + ids.step_id + "' not found in registry"));
    // Compensated once: a later call reports the stored forward result.
    if (entry->status == SagaStepEntryStatus::Compensated)
      return step_output(entry->result, "compensated", false, entry->execution_time_ms);
    Json record = Json::Object{{"compensation_type", detail::action_type(entry->compensate_action)},
                               {"status", "compensated"}};
    entry->status = SagaStepEntryStatus::Compensated;
    entry->execution_time_ms = elapsed_ms(start);
    return step_output(record, "compensated", false, entry->execution_time_ms);
  });
}

class SagaStepNode final : public builtin::BuiltinNode {
 public:
  explicit SagaStepNode(const ValueMap& config)
      : BuiltinNode(kType, inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)) {
    if (auto t = node_util::opt_integer(config, "timeout_seconds")) timeout_seconds_ = *t;
  }

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return run(inputs);
  }

 private:
  // The step's work never waits, so it is always done before its time limit
  // (`timeout_seconds`, or the input of that name) could be consulted: no step of this
  // node can time out.
  NodeResult run(const ValueMap& inputs) const {
    VERIDED_TRY(step_id, node_config::get_str(inputs, "step_id"));
    VERIDED_TRY(saga_id, node_config::get_str(inputs, "saga_id"));
    const std::string operation = node_config::opt_str(inputs, "operation").value_or("execute");
    StepIds ids{*step_id, *saga_id, detail::saga_step_key(*saga_id, *step_id)};
    if (operation == "compensate") return compensate_step(ids);
    if (operation == "execute") return execute_step(ids, inputs);
    return std::unexpected(NodeError::invalid_input("operation", "execute or compensate", operation));
  }

  std::int64_t timeout_seconds_ = kDefaultTimeoutSeconds;
};

}  // namespace saga_step

namespace detail {

std::unique_ptr<workflow::Node> make_saga_step_node(const core::ValueMap& config) {
  return std::make_unique<saga_step::SagaStepNode>(config);
}

}  // namespace detail

std::unique_ptr<workflow::NodeFactory> saga_step_factory() {
  return builtin::configured_node_factory<saga_step::SagaStepNode>(
      catalogue::row(saga_step::kType, "transaction"), saga_step::inputs(builtin::Describe::No),
      saga_step::outputs(builtin::Describe::No));
}

}  // namespace verided::nodes::transaction
