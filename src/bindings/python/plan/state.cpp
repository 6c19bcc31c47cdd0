/*
 * Wraps plan states and plan events for Python. States come from one static method per variant or
 * from JSON, and events registered here can be read from JSON; both can be inspected and written
 * back. The two define() functions bind the helpers in the unnamed namespace. Reading failures of
 * both classes go through read_error, which the plan graph bindings use as well.
 */
#include "bindings/python/plan/state.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;

// Stands outside the unnamed namespace because other sources of this topic link to it. It keeps
// the JSON error's text and makes it a Python value error.
ErrorValue read_error(const core::json::Error& error) { return value_error(error.to_string()); }

namespace {

constexpr const char kPlanStateDoc[] =
    "Plan lifecycle state.\n"
    "\n"
    "States: Draft, Validated, Executing, Completed (with results per node), Failed (with the\n"
    "failed node IDs), Suspended, Cancelled.\n"
    "\n"
    "Example::\n"
    "\n"
    "    PlanState.draft()\n"
    "    PlanState.validated()\n"
    "    PlanState.executing()\n"
    "    PlanState.completed({\"node_a\": {\"result\": 42}})\n"
    "    PlanState.failed([\"node_a\"])\n"
    "    PlanState.suspended()\n"
    "    PlanState.cancelled()";

constexpr const char kPlanEventDoc[] =
    "An event emitted during plan execution (INV-PLAN-09).\n"
    "\n"
    "The binding wraps the event as a thin tagged-dict object: ``kind`` gives the variant tag,\n"
    "``to_dict`` the full payload, and ``is_governance_critical`` whether the event must be\n"
    "delivered reliably under the streaming contract.\n"
    "\n"
    "Example::\n"
    "\n"
    "    event = PlanEvent.from_json(text)\n"
    "    if event.kind == \"NodeHeld\":\n"
    "        ...";

// Serves the variants created without data; Completed and Failed have their own functions because
// they carry some. A Suspended state made this way holds no reason: that is in the plan's separate
// suspension record.
template <class V>
PyPlanState make_state() {
  return PyPlanState{l3::PlanState{V{}}};
}

// The keys are not compared with any plan, since a state does not know which plan it belongs to.
std::expected<PyPlanState, ErrorValue> completed(PyRef results) {
  // None is refused here like any other object that is not a dict. An empty dict passes and gives
  // a Completed state without results.
  if (!PyDict_Check(results.get())) return std::unexpected(type_error("results must be a dict"));
  auto object = py_dict_to_json_object(results.get());
  // Uses pending_error() instead of building a new error, unlike the type check above.
  if (!object) return std::unexpected(pending_error());
  l3::PlanState::Completed state;
  // Each top-level key becomes a node id, so {"node_a": {"result": 42}} gives one entry whose
  // value is the inner object. Should a key occur twice, the later value wins.
  for (auto& [key, value] : *object) state.results.insert_or_assign(std::string(key), value);
  return PyPlanState{l3::PlanState{std::move(state)}};
}

// The ids are kept as given, in order; an empty list or a repeated id is not refused here.
PyPlanState failed(std::vector<std::string> failed_nodes) {
  return PyPlanState{l3::PlanState{l3::PlanState::Failed{std::move(failed_nodes)}}};
}

// Only asks and changes neither state. The native result is reduced to a bool, so a refusal
// reaches Python as False without a reason.
bool can_transition_to(const PyPlanState& self, const PyPlanState& target) {
  return self.state.can_transition_to(target.state).has_value();
}

std::string state_to_json(const PyPlanState& self) { return self.state.serialize(); }

std::expected<PyPlanState, ErrorValue> state_from_json(std::string_view s) {
  auto state = l3::deserialize_plan_state(s);
  if (!state) return std::unexpected(read_error(state.error()));
  return PyPlanState{std::move(*state)};
}

std::string state_label(const PyPlanState& self) { return std::string(self.state.label()); }
bool state_is_terminal(const PyPlanState& self) { return self.state.is_terminal(); }
// Shows the label alone, so the results of a Completed state and the ids of a Failed one do not
// appear.
std::string state_repr(const PyPlanState& self) { return "PlanState(" + state_label(self) + ")"; }

// Goes through the event's native JSON value and converts that to Python objects, so no JSON text
// is parsed on the way.
PyRef event_to_dict(const PyPlanEvent& self) { return json_value_to_py(self.event.to_dict()); }
std::string event_to_json(const PyPlanEvent& self) { return self.event.to_json(); }

std::expected<PyPlanEvent, ErrorValue> event_from_json(std::string_view s) {
  auto event = l3::PlanEvent::from_json(s);
  if (!event) return std::unexpected(read_error(event.error()));
  return PyPlanEvent{std::move(*event)};
}

std::string event_kind(const PyPlanEvent& self) { return std::string(self.event.name()); }
bool event_is_critical(const PyPlanEvent& self) { return self.event.is_governance_critical(); }
// Built from the same two helpers as the getters, so the text agrees with them, except that the
// flag is written in lowercase.
std::string event_repr(const PyPlanEvent& self) {
  return "PlanEvent(kind=" + event_kind(self) + ", governance_critical=" + (event_is_critical(self) ? "true" : "false") +
         ")";
}

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

ClassDef<plan::PyPlanState> PyClass<plan::PyPlanState>::define() {
  using namespace plan;
  using S = l3::PlanState;
  // The alias l3 is declared inside plan and is found through the using directive. No registered
  // method changes a state; each static method returns a new object.
  return ClassDef<PyPlanState>("PlanState", kPlanStateDoc)
      .static_method<&make_state<S::Draft>>("draft", "Creates a Draft state.")
      .static_method<&make_state<S::Validated>>("validated", "Creates a Validated state.")
      .static_method<&make_state<S::Executing>>("executing", "Creates an Executing state.")
      .static_method<&completed>("completed", "Creates a Completed state with results per node.", {"results"})
      .static_method<&failed>("failed", "Creates a Failed state with a list of failed node IDs.", {"failed_nodes"})
      .static_method<&make_state<S::Suspended>>("suspended", "Creates a Suspended state.")
      .static_method<&make_state<S::Cancelled>>("cancelled", "Creates a Cancelled state.")
      .method<&can_transition_to>("can_transition_to",
                                  "Validates whether a transition to the target state would be allowed.", {"target"})
      .method<&state_to_json>("to_json", "Serializes to a JSON string.")
      .static_method<&state_from_json>("from_json", "Deserializes from a JSON string.", {"s"})
      .getter<&state_label>("label", "Returns the state label as a string.")
      .getter<&state_is_terminal>("is_terminal", "Returns True if this is a terminal state (Completed, Failed, Cancelled).")
      .repr<&state_repr>();
}

ClassDef<plan::PyPlanEvent> PyClass<plan::PyPlanEvent>::define() {
  using namespace plan;
  // No constructor is registered, so from_json is the way offered here for Python code to create
  // an event.
  return ClassDef<PyPlanEvent>("PlanEvent", kPlanEventDoc)
      .method<&event_to_dict>("to_dict", "Full serialised payload as a dict.")
      .method<&event_to_json>("to_json", "Serialises to a JSON string.")
      .static_method<&event_from_json>("from_json", "Deserialises from a JSON string.", {"s"})
      .getter<&event_kind>("kind", "Variant tag (e.g. ``\"NodeReady\"``, ``\"NodeStarted\"``, ``\"PlanCompleted\"``).")
      .getter<&event_is_critical>("is_governance_critical",
                                  "Whether this event is governance-critical and MUST be delivered reliably.")
      .repr<&event_repr>();
}

}  // namespace verided::py
