// SagaCoordinatorNode: the books of sagas whose steps run elsewhere and are reported back.
// A failed step has every completed step compensated, newest first, by a SagaStepNode run
// in compensate mode; the saga reads "compensating" meanwhile, so no step is compensated
// twice. With a `SagaStateStore` among the context's extensions, a snapshot is saved after
// every operation that can change a saga.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result_try.hpp"
#include "core/time.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"
#include "nodes/transaction/internal/saga_step.hpp"
#include "nodes/transaction/internal/txn_common.hpp"
#include "nodes/transaction/saga_state_store.hpp"
#include "nodes/transaction/status_texts.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::transaction {

std::string SagaStateStoreError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "IO error: " + text_;
    case Kind::Serialization:
      return "serialization error: " + text_;
    case Kind::Storage:
      // Storage shares the return after the switch, which also gives the function a result for a
      // value outside the listed kinds.
      break;
  }
  return "storage error: " + text_;
}

namespace saga_coordinator {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;
using workflow::ParamType;

constexpr std::string_view kType = "SagaCoordinatorNode";
constexpr std::string_view kTarget = "verided_nodes::transaction::saga_coordinator";

// One step as given to start. The step_id links a reported step to its compensate_action when a
// failure has to be undone.
struct SagaStepConfig {
  std::string step_id;
  Json action;
  Json compensate_action;
};

// The whole state of one saga. A new record is Executing; from there it goes to Completed, to
// Aborted, or through Compensating to Failed. completed_steps keeps the order of the reports,
// which compensation walks backwards, and compensation_results stays empty until a compensation
// has finished.
struct SagaRecord {
  std::string saga_id;
  std::vector<SagaStepConfig> steps;
  std::vector<std::string> completed_steps;
  std::vector<Json> compensation_results;
  std::optional<std::string> failed_step;
  SagaStatus status = SagaStatus::Executing;
};

// Process-wide: a saga started by one node is advanced by any other of the process.
core::ShardedMap<SagaRecord>& saga_registry() {
  // Built on first use, with the thread-safe initialisation of a local static, and returned by
  // reference so that the operations all work on the same records.
  static core::ShardedMap<SagaRecord> registry;
  return registry;
}

// The order must match the words list in coordinator_settings: execute casts a word's position
// straight to this type, so position 1, "step_complete", becomes StepComplete. Reordering one list
// alone would run the wrong operation.
enum class Operation { Start, StepComplete, StepFailed, Abort, GetStatus };

const workflow::NodeSettings& coordinator_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: start, step_complete, step_failed, abort, get_status",
       .required = true,
       .words = {"start", "step_complete", "step_failed", "abort", "get_status"}},
      {.key = "saga_id", .kind = SettingKind::Text, .description = "Saga ID (auto-generated on start)"},
      // A misspelt "compensate_action" would leave a step that cannot be undone when a later one fails.
      {.key = "steps",
       .kind = SettingKind::Array,
       .description = "Ordered step configurations for start",
       .element = SettingKind::Object,
       .members = {{.key = "step_id", .description = "The step's id (a string)"},
                   {.key = "action", .description = "What the step does"},
                   {.key = "compensate_action", .description = "What undoes it when a later step fails"}}},
      {.key = "step_id", .kind = SettingKind::Text, .description = "Step ID for step_complete/step_failed"},
      {.key = "step_result", .kind = SettingKind::Object, .description = "Result from step execution"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"saga_id", K::String, false, std::nullopt, "Saga identifier"},
       {"status", K::String, false, std::nullopt, "Current saga status"},
       {"completed_steps", ParamType::array_of(K::String), false, std::nullopt, "List of completed step IDs"},
       {"failed_step", K::String, false, std::nullopt, "ID of the failed step"},
       {"compensation_results", ParamType::array_of(K::Object), false, std::nullopt,
        "Results from compensation actions"}},
      d);
}

// Every operation that succeeds answers in this shape. failed_step is a null Value until a failure
// has been reported, so the key is present either way.
ValueMap record_output(const SagaRecord& record) {
  core::Array results;
  results.reserve(record.compensation_results.size());
  for (const Json& r : record.compensation_results) results.push_back(Value::from_json(r));
  return ValueMap{{"saga_id", Value(record.saga_id)},
                  {"status", Value(saga_status_text(record.status))},
                  {"completed_steps", detail::text_array(record.completed_steps)},
                  {"failed_step", record.failed_step ? Value(*record.failed_step) : Value()},
                  {"compensation_results", std::move(results)}};
}

NodeError not_found(const std::string& saga_id) {
  return NodeError::execution_failed("saga '" + saga_id + "' not found");
}

// The text in `what` runs on into the word saga, so callers pass a phrase such as "cannot abort"
// or "cannot complete step on".
NodeError refused(std::string_view what, const std::string& saga_id, SagaStatus status) {
  return NodeError::execution_failed(std::string(what) + " saga '" + saga_id + "': status is '" +
                                     std::string(saga_status_text(status)) + "'");
}

// ---- start

Result<std::vector<SagaStepConfig>, NodeError> read_steps(const ValueMap& inputs) {
  const core::Array* given = node_config::find_array(inputs, "steps");
  if (given == nullptr) return std::unexpected(NodeError::missing_input("steps"));
  if (given->empty())
    return std::unexpected(NodeError::invalid_input("steps", "non-empty array of step configurations", "empty array"));
  // Converted as a whole, so that index i below is also the position the caller used and can be
  // named in an error, such as steps[2].step_id for the third element.
  const std::vector<Json> elements = node_util::values_to_json(*given);
  std::vector<SagaStepConfig> steps;
  steps.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Json* id = elements[i].find("step_id");
    // The first bad id refuses the entire list. start has filed nothing at this point, so no
    // partly read saga remains.
    if (id == nullptr || !id->is_string())
      return std::unexpected(
          NodeError::invalid_input("steps[" + std::to_string(i) + "].step_id", "string", "missing or non-string"));
    const Json* action = elements[i].find("action");
    const Json* compensate = elements[i].find("compensate_action");
    // A missing action or compensate_action becomes an empty object. For a missing
    // compensate_action, action_type later finds no "type" member and reports "custom".
    steps.push_back({id->as_string(), action != nullptr ? *action : Json(Json::Object{}),
                     compensate != nullptr ? *compensate : Json(Json::Object{})});
  }
  return steps;
}

Result<SagaRecord, NodeError> start(const ValueMap& inputs) {
  VERIDED_TRY(steps, read_steps(inputs));
  // The id is made here; a saga_id among the inputs is not looked at when a saga starts.
  SagaRecord record{detail::new_id(), std::move(*steps), {}, {}, std::nullopt, SagaStatus::Executing};
  // The registry gets a copy and the caller gets the local record, so the answer shows the saga as
  // it was started, even if another node has advanced it since.
  saga_registry().insert(record.saga_id, record);
  return record;
}

// ---- step_complete, abort, get_status

Result<SagaRecord, NodeError> step_complete(const std::string& saga_id, const std::string& step_id) {
  // The status check and the change sit in one update callback, so both act on the same state of
  // the record. The callback receives null for an unknown id, and the record it returns is a copy
  // for the output.
  return saga_registry().update(saga_id, [&](SagaRecord* record) -> Result<SagaRecord, NodeError> {
    if (record == nullptr) return std::unexpected(not_found(saga_id));
    if (record->status != SagaStatus::Executing)
      return std::unexpected(refused("cannot complete step on", saga_id, record->status));
    auto& done = record->completed_steps;
    // A step reported twice is filed once and keeps its first place in the order, so a repeated
    // report is harmless to the count below.
    if (std::ranges::find(done, step_id) == done.end()) done.push_back(step_id);
    // Compares the number of distinct reported ids with the number of configured steps. With three
    // steps a, b and c, the reports a, a, b leave the saga executing, and c then completes it.
    if (done.size() == record->steps.size()) record->status = SagaStatus::Completed;
    return *record;
  });
}

// Only marks the saga; no step is compensated. Afterwards step_complete is refused, and
// step_failed returns the record unchanged because the saga is no longer executing.
Result<SagaRecord, NodeError> abort(const std::string& saga_id) {
  return saga_registry().update(saga_id, [&](SagaRecord* record) -> Result<SagaRecord, NodeError> {
    if (record == nullptr) return std::unexpected(not_found(saga_id));
    // A saga that is compensating or has ended cannot be aborted, which leaves the outcome of
    // those operations in place.
    if (record->status != SagaStatus::Executing && record->status != SagaStatus::Pending)
      return std::unexpected(refused("cannot abort", saga_id, record->status));
    record->status = SagaStatus::Aborted;
    return *record;
  });
}

Result<SagaRecord, NodeError> get_status(const std::string& saga_id) {
  auto record = saga_registry().get(saga_id);
  // An unknown id is an error here as in the other operations, not an empty answer.
  if (!record) return std::unexpected(not_found(saga_id));
  return std::move(*record);
}

// ---- step_failed

// What the first phase of a failure report leaves to do.
struct Compensation {
  // Copies of the record's lists, so that the compensations can run over several awaits without
  // touching the registry.
  std::vector<std::string> completed;  // in the order reported
  std::vector<SagaStepConfig> steps;
};
using FailureStart = std::variant<SagaRecord, Compensation>;  // unchanged record, or work

// Claims the saga for one report. The first to find it executing switches it to compensating and
// receives the work; a later one sees the new status and receives the record instead, so the
// compensations are started once.
Result<FailureStart, NodeError> begin_compensation(const std::string& saga_id, const std::string& step_id) {
  return saga_registry().update(saga_id, [&](SagaRecord* record) -> Result<FailureStart, NodeError> {
    if (record == nullptr) return std::unexpected(not_found(saga_id));
    // A second report, or one on a finished saga, changes nothing.
    if (record->status != SagaStatus::Executing) return FailureStart(*record);
    record->status = SagaStatus::Compensating;
    record->failed_step = step_id;
    return FailureStart(Compensation{record->completed_steps, record->steps});
  });
}

// The pointer leads into the caller's vector and is good only while that vector lives and is not
// changed. Null means that no configured step has the id.
const SagaStepConfig* configured_step(const std::vector<SagaStepConfig>& steps, const std::string& step_id) {
  auto it = std::ranges::find(steps, step_id, &SagaStepConfig::step_id);
  return it == steps.end() ? nullptr : &*it;
}

async::Task<Json> compensate_one(const workflow::Node* node, std::string run_id, std::string saga_id,
                                 SagaStepConfig step) {
  // Taken from the configured action, so the result names the type whether the compensation
  // succeeds or fails.
  const std::string type = detail::action_type(step.compensate_action);
  // Must come before the run: it makes sure that an entry for this saga and step is in the
  // registry, even if the step was only reported here. An entry filed earlier stays.
  detail::ensure_step_registered(saga_id, step.step_id, step.compensate_action);
  // The child keeps the parent's run id. Its second text is made from both ids: saga S and step
  // pay give S:compensate:pay.
  workflow::ExecutionContext child{core::SharedText(run_id),
                                   core::SharedText(saga_id + ":compensate:" + step.step_id)};
  auto running = node->execute(
      ValueMap{{"step_id", Value(step.step_id)}, {"saga_id", Value(saga_id)}, {"operation", "compensate"}},
      std::move(child));
  NodeResult outcome = co_await std::move(running);
  // A failure is logged and turned into an ordinary result with status "compensation_failed".
  // Since it is not passed on as an error, the caller's loop goes on to the older steps.
  if (!outcome) {
    const std::string error = outcome.error().message();
    observability::emit(observability::Level::Warn, kTarget, "compensation failed for saga step",
                        {{"saga_id", saga_id}, {"step_id", step.step_id}, {"error", error}});
    co_return Json::Object{{"compensation_type", type}, {"error", error}, {"status", "compensation_failed"},
                           {"step_id", step.step_id}};
  }
  // The step node's own status text is used when it gives one; an absent or non-string value reads
  // as "compensated".
  const Value* status = outcome->find("step_status");
  co_return Json::Object{{"compensation_type", type},
                         {"status", status != nullptr && status->is_string() ? status->as_string().str()
                                                                             : std::string("compensated")},
                         {"step_id", step.step_id}};
}

// Compensates the completed steps newest first, one after another, holding no lock.
async::Task<std::vector<Json>> compensate(std::string run_id, std::string saga_id, Compensation work) {
  // One step node, with its default time limit, serves every compensation of this report.
  const std::unique_ptr<workflow::Node> node = detail::make_default_saga_step_node();
  std::vector<Json> results;
  // Completed a, b, c are undone as c, b, a, so that a step is undone before those completed ahead
  // of it. The results are in that same order.
  for (auto it = work.completed.rbegin(); it != work.completed.rend(); ++it) {
    const SagaStepConfig* step = configured_step(work.steps, *it);
    if (step == nullptr) continue;  // reported but never configured: nothing to undo
    auto one = compensate_one(node.get(), run_id, saga_id, *step);
    // Awaited inside the loop, so one compensation has ended before the next begins. Collecting
    // the tasks and awaiting them later would lose that order.
    results.push_back(co_await std::move(one));
  }
  co_return results;
}

// Closes what begin_compensation opened. The saga ends as Failed even when each compensation
// succeeded or there was none to run: the status speaks of the saga, while the stored results tell
// how the undoing went.
Result<SagaRecord, NodeError> finish_compensation(const std::string& saga_id, std::vector<Json> results) {
  return saga_registry().update(saga_id, [&](SagaRecord* record) -> Result<SagaRecord, NodeError> {
    if (record == nullptr)
      return std::unexpected(NodeError::execution_failed("saga '" + saga_id + "' disappeared during compensation"));
    record->compensation_results = std::move(results);
    record->status = SagaStatus::Failed;
    return *record;
  });
}

async::Task<Result<SagaRecord, NodeError>> step_failed(std::string run_id, std::string saga_id, std::string step_id) {
  // An unknown saga ends the operation here, before any compensation has run.
  VERIDED_CO_TRY(begun, begin_compensation(saga_id, step_id));
  // The report did not win the claim, so the record is returned as it stands, and this counts as
  // success rather than a refusal.
  if (auto* unchanged = std::get_if<SagaRecord>(&*begun)) co_return std::move(*unchanged);
  auto running = compensate(run_id, saga_id, std::move(std::get<Compensation>(*begun)));
  // Other operations can reach the saga during this wait. They find it compensating, so
  // step_complete and abort are refused and a second failure report changes nothing.
  std::vector<Json> results = co_await std::move(running);
  co_return finish_compensation(saga_id, std::move(results));
}

// ---- saving

std::string step_state(const SagaRecord& record, const std::string& step_id) {
  // Tested before the failed step, so a step that was reported both completed and failed is saved
  // as "completed".
  if (std::ranges::find(record.completed_steps, step_id) != record.completed_steps.end()) return "completed";
  // An empty optional equals no string, so without a failure this test is false and the step is
  // "pending".
  if (record.failed_step == step_id) return "failed";
  return "pending";
}

SagaStateSnapshot snapshot_of(const SagaRecord& record) {
  SagaStateSnapshot snapshot;
  snapshot.saga_id = record.saga_id;
  snapshot.status = std::string(saga_status_text(record.status));
  // Follows the configured steps in their given order, each with its compensate_action, so the
  // snapshot describes steps that have not been reported too.
  for (const SagaStepConfig& step : record.steps)
    snapshot.steps.push_back({step.step_id, step_state(record, step.step_id), step.compensate_action});
  snapshot.completed_steps = record.completed_steps;
  snapshot.compensation_results = record.compensation_results;
  snapshot.created_at = core::utc_now_rfc3339();
  snapshot.updated_at = snapshot.created_at;
  snapshot.failed_step = record.failed_step;
  return snapshot;
}

// A failed save is logged; the operation it follows has succeeded all the same.
async::Task<void> save(std::shared_ptr<const SagaStateStore> store, std::string saga_id) {
  // Read afresh instead of taken from the operation's result, so the snapshot holds the state at
  // the time of saving, including a change another node made in between.
  auto record = saga_registry().get(saga_id);
  if (!record) co_return;
  auto saving = store->save(snapshot_of(*record));
  auto saved = co_await std::move(saving);
  if (!saved)
    observability::emit(observability::Level::Warn, kTarget, "failed to persist saga state",
                        {{"saga_id", saga_id}, {"error", saved.error().message()}});
}

// ---- dispatch

async::Task<Result<SagaRecord, NodeError>> apply(Operation operation, settings::Values now, ValueMap inputs,
                                                std::string run_id) {
  // Start comes first because it alone needs no saga_id. The checks then follow what each
  // operation needs, so abort and get_status are not refused for a missing step_id.
  if (operation == Operation::Start) co_return start(inputs);
  VERIDED_CO_TRY(saga_id, detail::required_text(now, "saga_id"));
  if (operation == Operation::Abort) co_return abort(*saga_id);
  if (operation == Operation::GetStatus) co_return get_status(*saga_id);
  VERIDED_CO_TRY(step_id, detail::required_text(now, "step_id"));
  if (operation == Operation::StepComplete) co_return step_complete(*saga_id, *step_id);
  // Only StepFailed is left here. It is also the one operation that waits for other work; the
  // others finish within their registry call.
  auto failing = step_failed(std::move(run_id), *saga_id, *step_id);
  co_return co_await std::move(failing);
}

// Has no fields of its own: sagas live in the registry, so separate nodes, or repeated runs of
// one, can start a saga and advance it.
class SagaCoordinatorNode final : public builtin::BuiltinNode {
 public:
  SagaCoordinatorNode()
      : BuiltinNode(kType, workflow::declared_inputs(coordinator_settings(), true), outputs(builtin::Describe::Yes)) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    // Null when the context offers no store; the operations then work the same and only the saving
    // is left out.
    const std::shared_ptr<const SagaStateStore> store = ctx.extension<SagaStateStore>();
    VERIDED_CO_TRY(now, settings::read_when_run(coordinator_settings(), inputs));
    const auto operation = static_cast<Operation>(now->word("operation"));
    auto applying = apply(operation, std::move(*now), std::move(inputs), ctx.run_id.str());
    // A refused operation returns its error here, so it produces no output and saves no snapshot.
    VERIDED_CO_TRY(record, co_await std::move(applying));
    // Built before the save, so the output shows what this operation left behind, even if the saga
    // moves on while the snapshot is being written.
    ValueMap out = record_output(*record);
    // Reading a status changes nothing and is not saved. A step_failed that found the saga no
    // longer executing is still followed by a save.
    if (store != nullptr && operation != Operation::GetStatus) {
      auto saving = save(store, record->saga_id);
      co_await std::move(saving);
    }
    co_return out;
  }
};

}  // namespace saga_coordinator

std::unique_ptr<workflow::NodeFactory> saga_coordinator_factory() {
  auto metadata = settings::declared(catalogue::metadata(catalogue::row(saga_coordinator::kType, "transaction"), {},
                                                         saga_coordinator::outputs(builtin::Describe::No)),
                                     saga_coordinator::coordinator_settings());
  // The coordinator has no settings of its own: a configuration only gives its inputs.
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        // The values are not handed to the node. The call is there for its checks, so that a
        // faulty configuration is refused when the node is made and not at its first run.
        VERIDED_TRY(made, settings::read_when_made(saga_coordinator::kType, saga_coordinator::coordinator_settings(),
                                                   config));
        return std::make_unique<saga_coordinator::SagaCoordinatorNode>();
      });
}

}  // namespace verided::nodes::transaction
