/*
 * Wraps the engine's recomposition actions, results and recovery strategies as Python values. An
 * action is made by one of the named factories or read from JSON, and a list of them is then
 * combined with a strategy and a description into a result. Strategy names pass through one table
 * in both directions, so the result constructor and the strategy class accept the same spellings.
 * JSON writing and parsing are left to the engine types, and parse failures come back as value
 * errors.
 */
#include "bindings/python/orchestration/recomposition.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/case_mapping.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
using Action = agents::RecompositionAction;

namespace recomposition_ops {
namespace {

// The position of a name is the numeric value of its `RecompositionStrategy` enumerator, because
// the code below casts between the two. The order therefore has to match the enum: swapping two
// entries would compile and quietly exchange their meanings.
constexpr std::array<std::string_view, 5> kStrategyTexts{"retry", "replace", "skip", "restructure", "abort"};

constexpr const char kActionDoc[] = "A typed recomposition action. Serialize/deserialize via JSON.";
constexpr const char kResultDoc[] = "Recomposition result with strategy and typed actions.";
constexpr const char kStrategyDoc[] =
    "Recovery strategy for failure handling.\n"
    "\n"
    "Values: ``\"retry\"``, ``\"replace\"``, ``\"skip\"``, ``\"restructure\"``, ``\"abort\"``.";

// The lookup is unchecked, so each enumerator needs an entry in the table; a sixth one would index
// past its end.
std::string_view strategy_text(agents::RecompositionStrategy s) { return kStrategyTexts[static_cast<std::size_t>(s)]; }

// Case does not matter: "Skip" and "SKIP" both become "skip", found at index 2, which is cast to
// the enumerator with that value. The names are otherwise compared whole, so an empty string or an
// abbreviation is refused.
std::expected<agents::RecompositionStrategy, ErrorValue> strategy_arg(std::string_view text) {
  const std::string lowered = core::case_mapping::lower_case(text);
  for (std::size_t i = 0; i < kStrategyTexts.size(); ++i) {
    if (kStrategyTexts[i] == lowered) return static_cast<agents::RecompositionStrategy>(i);
  }
  // Quotes the text as the caller wrote it, not the lowered copy.
  return std::unexpected(value_error(fmt::format("unknown recovery strategy: '{}'", text)));
}

// Shared by both JSON readers, so actions and results report a parse failure in the same form.
ErrorValue recomposition_json_error(const core::json::Error& e) { return value_error("JSON error: " + e.to_string()); }

// Like the factories after it, this wraps one alternative in an `Action` without checking the ids
// or texts; whether a node exists is not tested here.
PyOrchRecompositionAction retry_node(std::string node_id) { return {Action{Action::RetryNode{std::move(node_id)}}}; }
PyOrchRecompositionAction skip_node(std::string node_id, std::string reason) {
  // Both members are filled by position from strings, so exchanging them would still compile and
  // would put the reason where the id belongs.
  return {Action{Action::SkipNode{std::move(node_id), std::move(reason)}}};
}
PyOrchRecompositionAction remove_node(std::string node_id) { return {Action{Action::RemoveNode{std::move(node_id)}}}; }
PyOrchRecompositionAction abort_plan(std::string reason) { return {Action{Action::AbortPlan{std::move(reason)}}}; }
PyOrchRecompositionAction replace_node(std::string old_node_id, std::string new_description,
                                       std::vector<std::string> new_capabilities) {
  return {Action{Action::ReplaceNode{std::move(old_node_id), std::move(new_description), std::move(new_capabilities)}}};
}
PyOrchRecompositionAction add_node(std::string description, std::vector<std::string> capabilities,
                                   std::vector<std::string> depends_on) {
  // Capabilities and dependencies are both lists of strings, so only their order here keeps them
  // apart.
  return {Action{Action::AddNode{std::move(description), std::move(capabilities), std::move(depends_on)}}};
}
std::string action_type(const PyOrchRecompositionAction& a) { return std::string(a.action.tag()); }
std::string action_to_json(const PyOrchRecompositionAction& a) { return a.action.to_json(); }
std::expected<PyOrchRecompositionAction, ErrorValue> action_from_json(std::string_view json) {
  auto read = Action::from_json(json);
  if (!read) return std::unexpected(recomposition_json_error(read.error()));
  return PyOrchRecompositionAction{std::move(*read)};
}
std::string action_repr(const PyOrchRecompositionAction& a) {
  return fmt::format("OrchRecompositionAction('{}')", a.action.tag());
}

// The strategy arrives as text and is parsed first; an unknown name ends the call before any
// result is built. An empty action list is accepted.
std::expected<PyOrchRecompositionResult, ErrorValue> make_result(std::string strategy, std::string description,
                                                                 std::vector<PyOrchRecompositionAction> actions) {
  auto parsed = strategy_arg(strategy);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The empty third member is the action list, filled below once its size is reserved.
  agents::RecompositionResult result{*parsed, std::move(description), {}};
  result.actions.reserve(actions.size());
  // Moves the engine action out of each wrapper in the order given. The vector is this call's own,
  // so its elements may be emptied.
  for (auto& a : actions) result.actions.push_back(std::move(a.action));
  return PyOrchRecompositionResult{std::move(result)};
}
// Returns a strategy object although the constructor takes a string; its `name` gives text that
// the constructor accepts again.
PyOrchRecoveryStrategy result_strategy(const PyOrchRecompositionResult& r) { return {r.result.strategy}; }
std::string result_description(const PyOrchRecompositionResult& r) { return r.result.description; }
// Builds a new list of copies on each call, so changing the returned Python list leaves the result
// as it was.
std::vector<PyOrchRecompositionAction> result_actions(const PyOrchRecompositionResult& r) {
  std::vector<PyOrchRecompositionAction> out;
  out.reserve(r.result.actions.size());
  for (const auto& a : r.result.actions) out.push_back({a});
  return out;
}
std::string result_to_json(const PyOrchRecompositionResult& r) { return r.result.to_json(); }
// Takes the strategy from the engine's JSON reader and not from `strategy_arg`, so the case
// folding there does not carry over to JSON text.
std::expected<PyOrchRecompositionResult, ErrorValue> result_from_json(std::string_view json) {
  auto read = agents::RecompositionResult::from_json(json);
  if (!read) return std::unexpected(recomposition_json_error(read.error()));
  return PyOrchRecompositionResult{std::move(*read)};
}
// Gives the number of actions, not their content: a skip result with two actions shows as
// "OrchRecompositionResult(strategy='skip', 2 actions)".
std::string result_repr(const PyOrchRecompositionResult& r) {
  return fmt::format("OrchRecompositionResult(strategy='{}', {} actions)", strategy_text(r.result.strategy),
                     r.result.actions.size());
}

// Keeps the enumerator and not the caller's spelling, so a strategy made from "RETRY" reports its
// name as "retry".
std::expected<PyOrchRecoveryStrategy, ErrorValue> make_strategy(std::string name) {
  auto parsed = strategy_arg(name);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return PyOrchRecoveryStrategy{*parsed};
}
std::string strategy_name_of(const PyOrchRecoveryStrategy& s) { return std::string(strategy_text(s.strategy)); }
std::string strategy_repr(const PyOrchRecoveryStrategy& s) {
  return fmt::format("OrchRecoveryStrategy('{}')", strategy_text(s.strategy));
}

}  // namespace
}  // namespace recomposition_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchRecompositionAction> PyClass<orchestration::PyOrchRecompositionAction>::define() {
  using namespace orchestration;
  using namespace orchestration::recomposition_ops;
  // With no constructor registered, the way to an action from Python is a factory or `from_json`.
  // The argument names follow each factory's parameter order, which matters most where
  // neighbouring parameters share a type.
  return ClassDef<PyOrchRecompositionAction>("OrchRecompositionAction", kActionDoc)
      .static_method<&retry_node>("retry_node", "Create a retry_node action.", {"node_id"})
      .static_method<&skip_node>("skip_node", "Create a skip_node action.", {"node_id", "reason"})
      .static_method<&remove_node>("remove_node", "Create a remove_node action.", {"node_id"})
      .static_method<&abort_plan>("abort_plan", "Create an abort_plan action.", {"reason"})
      .static_method<&replace_node>("replace_node", "Create a replace_node action.",
                                    {"old_node_id", "new_description", "new_capabilities"})
      .static_method<&add_node>("add_node", "Create an add_node action.", {"description", "capabilities", "depends_on"})
      .getter<&action_type>("action_type", "The action type name.")
      .method<&action_to_json>("to_json", "")
      .static_method<&action_from_json>("from_json", "", {"json"})
      .repr<&action_repr>();
}

ClassDef<orchestration::PyOrchRecompositionResult> PyClass<orchestration::PyOrchRecompositionResult>::define() {
  using namespace orchestration;
  using namespace orchestration::recomposition_ops;
  // The three arguments are all required: a plan without actions needs an explicit empty list.
  return ClassDef<PyOrchRecompositionResult>("OrchRecompositionResult", kResultDoc)
      .constructor<&make_result>({"strategy", "description", "actions"})
      .text_signature("OrchRecompositionResult(strategy, description, actions)")
      .getter<&result_strategy>("strategy")
      .getter<&result_description>("description")
      .getter<&result_actions>("actions")
      .method<&result_to_json>("to_json", "")
      .static_method<&result_from_json>("from_json", "", {"json"})
      .repr<&result_repr>();
}

ClassDef<orchestration::PyOrchRecoveryStrategy> PyClass<orchestration::PyOrchRecoveryStrategy>::define() {
  using namespace orchestration;
  using namespace orchestration::recomposition_ops;
  // `str()` gives the bare name, such as "retry", and shares its function with the `name` getter,
  // while `repr()` puts the class name around it.
  return ClassDef<PyOrchRecoveryStrategy>("OrchRecoveryStrategy", kStrategyDoc)
      .constructor<&make_strategy>({"name"})
      .text_signature("OrchRecoveryStrategy(name)")
      .getter<&strategy_name_of>("name")
      .str<&strategy_name_of>()
      .repr<&strategy_repr>();
}

}  // namespace verided::py
