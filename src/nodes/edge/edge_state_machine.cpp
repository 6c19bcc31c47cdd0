// EdgeStateMachineNode: named finite state machines shared by every node of the process.
// A move or a reset is one read-check-modify under the machine's shard write lock, so each
// history entry matches exactly one successful move.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/text_array.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::edge {

namespace state_machine {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = ParamType::Kind;

constexpr std::string_view kType = "EdgeStateMachineNode";

struct StateMachineRecord {
  std::string machine_id;
  std::string current_state;
  std::string initial_state;
  std::vector<std::pair<std::string, std::string>> transitions;
  std::vector<std::string> states;
  std::vector<std::string> history;
};

core::ShardedMap<StateMachineRecord>& machine_table() {
  static core::ShardedMap<StateMachineRecord> table;
  return table;
}

enum class Operation { Define, Transition, GetState, Reset, List };

const workflow::NodeSettings& machine_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: define, transition, get_state, reset, list",
       .required = true,
       .words = {"define", "transition", "get_state", "reset", "list"}},
      {.key = "machine_id", .kind = SettingKind::Text, .description = "State machine identifier"},
      {.key = "states", .kind = SettingKind::Texts, .description = "List of valid states for define"},
      {.key = "transitions",
       .kind = SettingKind::Array,
       .description = "Transitions as [{from, to}] for define",
       .element = SettingKind::Object,
       .members = {{.key = "from", .kind = SettingKind::Text, .description = "The state the transition leaves"},
                   {.key = "to", .kind = SettingKind::Text, .description = "The state it enters"}}},
      {.key = "initial_state",
       .kind = SettingKind::Text,
       .description = "Initial state for define; none: the first state"},
      {.key = "target_state", .kind = SettingKind::Text, .description = "Target state for transition"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  if (d == builtin::Describe::No)
    return builtin::make_params({{"current_state", K::String}, {"success", K::Boolean}, {"message", K::String}}, d);
  return builtin::make_params(
      {{"machine_id", K::String, false, std::nullopt, "Machine identifier"},
       {"current_state", K::String, false, std::nullopt, "Current state"},
       {"previous_state", K::String, false, std::nullopt, "Previous state (after transition)"},
       {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
       {"message", K::String, false, std::nullopt, "Result message"},
       {"machines", ParamType::array_of(K::String), false, std::nullopt, "List of machine IDs"},
       {"initial_state", K::String, false, std::nullopt, "Initial state (get_state)"},
       {"history", ParamType::array_of(K::String), false, std::nullopt, "States entered, oldest first (get_state)"}},
      d);
}

NodeError not_found(const std::string& id) {
  return NodeError::execution_failed("state machine '" + id + "' not found");
}

Result<std::vector<std::string>, NodeError> read_states(const settings::Values& now) {
  if (!now.has("states")) return std::unexpected(NodeError::missing_input("states"));
  std::vector<std::string> states = now.texts("states");
  if (states.empty()) return std::unexpected(NodeError::invalid_input("states", "non-empty array of states", "empty array"));
  return states;
}

Result<std::string, NodeError> read_initial_state(const settings::Values& now, const std::vector<std::string>& states) {
  std::string initial = now.has("initial_state") ? now.text("initial_state").str() : states.front();
  if (std::ranges::find(states, initial) != states.end()) return initial;
  std::string expected = "one of: ";
  for (std::size_t i = 0; i < states.size(); ++i) expected += (i == 0 ? "" : ", ") + states[i];
  return std::unexpected(NodeError::invalid_input("initial_state", std::move(expected), std::move(initial)));
}

// A transition that cannot be read is refused, never dropped: with none left every move would
// be allowed.
Result<std::vector<std::pair<std::string, std::string>>, NodeError> read_transitions(const ValueMap& inputs) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const core::Array* given = node_config::find_array(inputs, "transitions");
  if (given == nullptr) return pairs;
  for (std::size_t position = 0; position < given->size(); ++position) {
    const std::string place = fmt::format("transitions[{}]", position);
    const ValueMap* fields = (*given)[position].if_object();
    if (fields == nullptr)
      return std::unexpected(node_config::wrong_kind(place, "an object with `from` and `to`", (*given)[position]));
    VERIDED_TRY(from, node_config::member_text(*fields, place, "from"));
    VERIDED_TRY(to, node_config::member_text(*fields, place, "to"));
    pairs.emplace_back(from->str(), to->str());
  }
  return pairs;
}

NodeResult define(const std::string& id, const settings::Values& now, const ValueMap& inputs) {
  VERIDED_TRY(states, read_states(now));
  VERIDED_TRY(initial, read_initial_state(now, *states));
  VERIDED_TRY(transitions, read_transitions(inputs));
  StateMachineRecord record{id, *initial, *initial, std::move(*transitions), std::move(*states), {*initial}};
  machine_table().insert(id, std::move(record));
  return ValueMap{{"machine_id", Value(id)},
                  {"current_state", Value(*initial)},
                  {"success", true},
                  {"message", "State machine defined successfully"}};
}

// The refusal text of a move, or nothing when the move is allowed.
std::optional<std::string> refusal(const StateMachineRecord& m, const std::string& target) {
  if (std::ranges::find(m.states, target) == m.states.end()) return "invalid target state: " + target;
  if (m.transitions.empty()) return std::nullopt;
  for (const auto& [from, to] : m.transitions)
    if (from == m.current_state && to == target) return std::nullopt;
  return "transition from '" + m.current_state + "' to '" + target + "' is not allowed";
}

NodeResult transition(const std::string& id, const settings::Values& now) {
  VERIDED_TRY(target, required_text(now, "target_state"));
  return machine_table().update(id, [&](StateMachineRecord* m) -> NodeResult {
    if (m == nullptr) return std::unexpected(not_found(id));
    if (auto refused = refusal(*m, *target))
      return ValueMap{{"machine_id", Value(id)},
                      {"current_state", Value(m->current_state)},
                      {"success", false},
                      {"message", Value(*refused)}};
    std::string previous = std::exchange(m->current_state, *target);
    m->history.push_back(*target);
    return ValueMap{{"machine_id", Value(id)},
                    {"current_state", Value(*target)},
                    {"previous_state", Value(previous)},
                    {"success", true},
                    {"message", "Transition successful"}};
  });
}

NodeResult get_state(const std::string& id) {
  return machine_table().read(id, [&](const StateMachineRecord* m) -> NodeResult {
    if (m == nullptr) return std::unexpected(not_found(id));
    return ValueMap{{"machine_id", Value(id)},
                    {"current_state", Value(m->current_state)},
                    {"initial_state", Value(m->initial_state)},
                    {"history", text_array(m->history)},
                    {"success", true},
                    {"message", "State retrieved successfully"}};
  });
}

NodeResult reset(const std::string& id) {
  return machine_table().update(id, [&](StateMachineRecord* m) -> NodeResult {
    if (m == nullptr) return std::unexpected(not_found(id));
    std::string previous = std::exchange(m->current_state, m->initial_state);
    m->history = {m->initial_state};
    return ValueMap{{"machine_id", Value(id)},
                    {"current_state", Value(m->initial_state)},
                    {"previous_state", Value(previous)},
                    {"success", true},
                    {"message", "State machine reset to initial state"}};
  });
}

NodeResult list() {
  core::Array ids;
  auto scan = machine_table().scan(
      [](const std::string& key, const StateMachineRecord&) { return std::optional<Value>(Value(std::string_view(key))); });
  while (auto id = scan.next()) ids.push_back(std::move(*id));
  return ValueMap{{"machines", std::move(ids)}, {"success", true}, {"message", "Listed all state machines"}};
}

async::Task<NodeResult> run(const settings::Values&, settings::Values now, ValueMap inputs) {
  const auto operation = static_cast<Operation>(now.word("operation"));
  if (operation == Operation::List) co_return list();
  VERIDED_CO_TRY(id, required_text(now, "machine_id"));
  switch (operation) {
    case Operation::Define:
      co_return define(*id, now, inputs);
    case Operation::Transition:
      co_return transition(*id, now);
    case Operation::GetState:
      co_return get_state(*id);
    default:
      co_return reset(*id);
  }
}

}  // namespace state_machine

std::unique_ptr<workflow::NodeFactory> edge_state_machine_factory() {
  using namespace state_machine;
  return builtin::declared_function_factory(catalogue::row(kType, "edge"), machine_settings(), &outputs, &run);
}

}  // namespace verided::nodes::edge
