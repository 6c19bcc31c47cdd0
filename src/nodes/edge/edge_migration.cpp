// EdgeMigrationNode: records of workload migrations shared by every node of the process,
// each moved through the stages of its strategy. No migration work is done here; a state
// change is one check-and-update under the record's shard write lock, so two runs can never
// both start or advance a record from the same state.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/text_array.hpp"
#include "nodes/function_node.hpp"

namespace verided::nodes::edge {

namespace migration {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;

// Serves as the key of the factory's catalogue lookup at the end of this file, so it must stay
// equal to the name the catalogue holds for this node.
constexpr std::string_view kType = "EdgeMigrationNode";

// The order is part of the contract: `text_of` uses the enumerator's value as an index into
// `kStrategyTexts`, and `plan` casts the position of the chosen setting word back to this type. A
// new strategy needs its text at the same position and a branch in `next_state`.
enum class MigrationStrategy { Live, Cold, BlueGreen, Canary };
// The numeric order only has to match `kStateTexts`; it is not the order in which a migration
// passes through the stages. That path depends on the strategy and is held by `next_state`.
enum class MigrationState { Planned, InProgress, SourceStopped, Transferring, Validating, Switching, Completed, RolledBack };

// These texts are both the accepted words of the `strategy` setting and the output texts. Index 2,
// for example, is "blue_green" and `MigrationStrategy::BlueGreen` alike.
constexpr std::array<std::string_view, 4> kStrategyTexts{"live", "cold", "blue_green", "canary"};
constexpr std::array<std::string_view, 8> kStateTexts{"planned",    "in_progress", "source_stopped", "transferring",
                                                      "validating", "switching",   "completed",      "rolled_back"};

// The array access is unchecked, so the argument must be a declared enumerator. The returned view
// points at a string literal and stays valid for the whole run of the program.
std::string_view text_of(MigrationStrategy s) { return kStrategyTexts[static_cast<std::size_t>(s)]; }
std::string_view text_of(MigrationState s) { return kStateTexts[static_cast<std::size_t>(s)]; }

struct MigrationRecord {
  std::string id;
  std::string source;
  std::string target;
  MigrationStrategy strategy = MigrationStrategy::Live;
  MigrationState state = MigrationState::Planned;
  // Kept for reporting only: `status` returns it, while `next_state` does not look at it. `plan`
  // replaces the default with the setting's value.
  std::uint8_t canary_percent = 10;
  // State texts in the order they were entered, oldest first. `plan` seeds it with "planned", so
  // it is never empty for a stored record.
  std::vector<std::string> history;

  // Changes the state and its history together, which keeps the last history entry equal to the
  // current state. Assigning `state` directly would break that. The operations below call it
  // inside `change_record`, and so under the write lock.
  void enter(MigrationState next) {
    state = next;
    history.emplace_back(text_of(next));
  }
};

// The function-local static is built on first use, and the language makes that construction safe
// when several threads arrive at once. Nothing in this file removes a record, so planned
// migrations stay listed after they complete or roll back.
core::ShardedMap<MigrationRecord>& migration_store() {
  static core::ShardedMap<MigrationRecord> store;
  return store;
}

// The stage that follows `state` under `strategy`, if any.
std::optional<MigrationState> next_state(MigrationStrategy strategy, MigrationState state) {
  using S = MigrationState;
  using M = MigrationStrategy;
  // The paths after in_progress are: live goes through transferring, validating, switching,
  // completed; cold through source_stopped, transferring, validating, completed; blue_green
  // through validating, switching, completed; canary through switching, validating, completed. A
  // state that is not on the strategy's path breaks out to the empty result.
  switch (state) {
    case S::Planned: return S::InProgress;
    // The only state where all four strategies part ways. The inner switch has no default, which
    // lets a compiler warn when a strategy is added without a branch here.
    case S::InProgress:
      switch (strategy) {
        case M::Live: return S::Transferring;
        case M::Cold: return S::SourceStopped;
        case M::BlueGreen: return S::Validating;
        case M::Canary: return S::Switching;
      }
      break;
    case S::SourceStopped:
      if (strategy == M::Cold) return S::Transferring;
      break;
    case S::Transferring:
      if (strategy == M::Live || strategy == M::Cold) return S::Validating;
      break;
    // Live and blue-green validate before they switch, so switching is still ahead. Cold never
    // switches and canary has already done so, which makes validation their last step. Sending
    // canary to switching here would loop between the two states for ever.
    case S::Validating:
      return (strategy == M::Live || strategy == M::BlueGreen) ? S::Switching : S::Completed;
    case S::Switching:
      if (strategy == M::Cold) break;
      return strategy == M::Canary ? S::Validating : S::Completed;
    case S::Completed:
    case S::RolledBack: break;
  }
  // Reached for the two final states and for state and strategy pairs that do not belong together,
  // such as cold in switching. `advance` turns the empty result into a refusal and leaves the
  // record as it was.
  return std::nullopt;
}

// The order must match the `words` list of the `operation` setting, because `run` casts the
// position of the chosen word to this type. Inserting an operation in one place only would make
// the later words run the wrong one.
enum class Operation { Plan, Start, Advance, Rollback, Complete, Status, List };

// A canary share outside 0-100 is refused rather than cut to the nearest end.
const workflow::NodeSettings& migration_settings() {
  using settings::SettingKind;
  // Built once and returned by reference, so the factory can refer to it for the rest of the
  // program.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: plan, start, advance, rollback, complete, status, list",
       .required = true,
       .words = {"plan", "start", "advance", "rollback", "complete", "status", "list"}},
      {.key = "migration_id", .kind = SettingKind::Text, .description = "Migration identifier"},
      {.key = "source", .kind = SettingKind::Text, .description = "Source node/service for plan"},
      {.key = "target", .kind = SettingKind::Text, .description = "Target node/service for plan"},
      {.key = "strategy",
       .kind = SettingKind::Word,
       .description = "Migration strategy: live, cold, blue_green, canary",
       .default_value = Value("live"),
       .words = std::vector<std::string>(kStrategyTexts.begin(), kStrategyTexts.end())},
      {.key = "canary_percent",
       .kind = SettingKind::Count,
       .description = "Canary traffic percentage (0-100)",
       .default_value = Value(10),
       .max_integer = 100},
  }};
  return declared;
}

// Without descriptions only three outputs are declared; with them, the list covers the outputs of
// every operation. An operation fills in just its own part, for instance `count` only comes from
// `list` and `history` only from `status`.
std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  if (d == builtin::Describe::No)
    return builtin::make_params({{"migration_id", K::String}, {"state", K::String}, {"success", K::Boolean}}, d);
  return builtin::make_params({{"migration_id", K::String, false, std::nullopt, "Migration identifier"},
                               {"state", K::String, false, std::nullopt, "Current migration state"},
                               {"strategy", K::String, false, std::nullopt, "Migration strategy"},
                               {"success", K::Boolean, false, std::nullopt, "Operation success"},
                               {"message", K::String, false, std::nullopt, "Result message"},
                               {"migrations", ParamType::array_of(K::Object), false, std::nullopt,
                                "List of migrations"},
                               {"source", K::String, false, std::nullopt, "Source (plan, status)"},
                               {"target", K::String, false, std::nullopt, "Target (plan, status)"},
                               {"previous_state", K::String, false, std::nullopt, "State before the step"},
                               {"history", ParamType::array_of(K::String), false, std::nullopt, "States entered (status)"},
                               {"canary_percent", K::Integer, false, std::nullopt, "Canary traffic percentage (status)"},
                               {"count", K::Integer, false, std::nullopt, "Number of migrations (list)"}},
                              d);
}

// A record as `list` shows it.
Value migration_to_value(const MigrationRecord& r) {
  return ValueMap{{"id", Value(r.id)},
                  {"source", Value(r.source)},
                  {"target", Value(r.target)},
                  {"strategy", text_of(r.strategy)},
                  {"state", text_of(r.state)}};
}

// The common part of every answer about one record. Callers pass the state after any change, so a
// refused step reports the unchanged state with `success` false, as an ordinary result and not as
// an error.
ValueMap outcome(const std::string& id, MigrationState state, bool success, std::string message) {
  return ValueMap{{"migration_id", Value(id)},
                  {"state", text_of(state)},
                  {"success", success},
                  {"message", Value(std::move(message))}};
}

NodeResult plan(const settings::Values& now) {
  VERIDED_TRY(source, required_text(now, "source"));
  VERIDED_TRY(target, required_text(now, "target"));
  const auto strategy = static_cast<MigrationStrategy>(now.word("strategy"));
  // The setting's maximum is 100, so the narrowing to eight bits loses nothing.
  const auto canary_percent = static_cast<std::uint8_t>(now.count("canary_percent"));
  // Positional initialisation: the values must follow the field order of `MigrationRecord`. The
  // history starts with "planned" here because `enter` is not called for the first state.
  MigrationRecord record{core::Uuid::new_v4().to_string(), *source, *target, strategy, MigrationState::Planned,
                         canary_percent, {"planned"}};
  // Copied before the record is moved into the store, since the id is needed as the key and again
  // in the answer.
  const std::string id = record.id;
  migration_store().insert(id, std::move(record));
  ValueMap out{{"migration_id", Value(id)},
               {"state", "planned"},
               {"strategy", text_of(strategy)},
               {"source", Value(*source)},
               {"target", Value(*target)},
               {"success", true},
               {"message", "Migration planned successfully"}};
  return out;
}

NodeError not_found(const std::string& id) { return NodeError::execution_failed("migration '" + id + "' not found"); }

// Runs `change(record)` under the write lock; an unknown id is the not-found error.
template <class Change>
NodeResult change_record(const std::string& id, Change change) {
  // The state check and the change both happen inside this one callback. Reading the record first
  // and updating it in a second call would let another run change the state in between.
  return migration_store().update(id, [&](MigrationRecord* record) -> NodeResult {
    if (record == nullptr) return std::unexpected(not_found(id));
    return change(*record);
  });
}

NodeResult start(const std::string& id) {
  return change_record(id, [&](MigrationRecord& r) -> NodeResult {
    // Only a planned record may start, so a second start is refused and adds nothing to the
    // history. `advance` also takes a planned record to in_progress, but it goes on from later
    // states too.
    if (r.state != MigrationState::Planned)
      return outcome(id, r.state, false, "Cannot start migration in state '" + std::string(text_of(r.state)) + "'");
    r.enter(MigrationState::InProgress);
    return outcome(id, r.state, true, "Migration started");
  });
}

NodeResult advance(const std::string& id) {
  return change_record(id, [&](MigrationRecord& r) -> NodeResult {
    auto next = next_state(r.strategy, r.state);
    if (!next)
      return outcome(id, r.state, false, "Cannot advance from state '" + std::string(text_of(r.state)) + "'");
    // Saved before `enter` overwrites it; the answer reports both. A live record in transferring,
    // for example, gives `previous_state` "transferring" and `state` "validating".
    const MigrationState previous = r.state;
    r.enter(*next);
    ValueMap out = outcome(id, r.state, true, "Advanced to " + std::string(text_of(r.state)));
    out.insert("previous_state", text_of(previous));
    return out;
  });
}

NodeResult rollback(const std::string& id) {
  return change_record(id, [&](MigrationRecord& r) -> NodeResult {
    // A completed migration is final for rollback; the refusal leaves state and history untouched.
    if (r.state == MigrationState::Completed)
      return outcome(id, r.state, false, "Cannot rollback a completed migration");
    r.enter(MigrationState::RolledBack);
    return outcome(id, r.state, true, "Migration rolled back to source");
  });
}

NodeResult complete(const std::string& id) {
  return change_record(id, [&](MigrationRecord& r) -> NodeResult {
    r.enter(MigrationState::Completed);
    return outcome(id, r.state, true, "Migration completed");
  });
}

NodeResult status(const std::string& id) {
  // Needs no change to the record, so it goes through `read`. The answer is put together inside
  // the callback, while the record pointer is valid.
  return migration_store().read(id, [&](const MigrationRecord* r) -> NodeResult {
    if (r == nullptr) return std::unexpected(not_found(id));
    core::Array history;
    for (const auto& entry : r->history) history.emplace_back(std::string_view(entry));
    ValueMap out = outcome(id, r->state, true, "Migration is in state '" + std::string(text_of(r->state)) + "'");
    out.insert("strategy", text_of(r->strategy));
    out.insert("source", Value(r->source));
    out.insert("target", Value(r->target));
    out.insert("history", std::move(history));
    out.insert("canary_percent", static_cast<std::int64_t>(r->canary_percent));
    return out;
  });
}

NodeResult list() {
  core::Array migrations;
  auto scan = migration_store().scan(
      [](const std::string&, const MigrationRecord& r) { return std::optional<Value>(migration_to_value(r)); });
  while (auto item = scan.next()) migrations.push_back(std::move(*item));
  // Counted afresh after the walk: concurrent plans may make it differ from the list.
  std::int64_t count = 0;
  // The value 0 is never used; returning a filled optional merely makes the scan yield one item
  // per record to count. If a plan is stored between the two walks, the list may hold 3 entries
  // while `count` says 4.
  auto counter = migration_store().scan([](const std::string&, const MigrationRecord&) { return std::optional<int>(0); });
  while (counter.next()) ++count;
  return ValueMap{{"migrations", std::move(migrations)},
                  {"count", count},
                  {"success", true},
                  {"message", "Listed all migrations"}};
}

// `now` is taken by value, so it lives in the coroutine's own frame. The settings reference and
// the input map are not used.
async::Task<NodeResult> run(const settings::Values&, settings::Values now, ValueMap) {
  using Step = NodeResult (*)(const std::string&);
  // Holds the handler of the operations that work on one existing record, so the id is read and
  // checked in a single place below. A new operation must either return from the switch or set
  // this pointer, which is called without a null check.
  Step step = nullptr;
  switch (static_cast<Operation>(now.word("operation"))) {
    case Operation::Plan: co_return plan(now);
    case Operation::List: co_return list();
    case Operation::Start: step = &start; break;
    case Operation::Advance: step = &advance; break;
    case Operation::Rollback: step = &rollback; break;
    case Operation::Complete: step = &complete; break;
    case Operation::Status: step = &status; break;
  }
  // Placed after the switch because `plan` creates its own id and `list` needs none; asking for
  // one earlier would make both fail without it.
  VERIDED_CO_TRY(id, required_text(now, "migration_id"));
  co_return step(*id);
}

}  // namespace migration

std::unique_ptr<workflow::NodeFactory> edge_migration_factory() {
  using namespace migration;
  // Joins the catalogue row, the settings, the outputs and `run` into the node's factory.
  return builtin::declared_function_factory(catalogue::row(kType, "edge"), migration_settings(), &outputs, &run);
}

}  // namespace verided::nodes::edge
