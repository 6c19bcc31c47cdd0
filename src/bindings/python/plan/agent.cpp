/*
 * Puts the agent lifecycle of the l3 layer in Python's hands: instances, the states they move
 * through, and snapshots of consumed resources. Static factories build a state on its own, and
 * transition_to then offers it to an instance, where the native rule accepts or refuses it. Apart
 * from set_parent, that is the only function here that changes an existing object. Failures travel
 * back as ErrorValue: a refused transition becomes a RuntimeError, and unreadable JSON goes
 * through read_error. Argument conversion for envelopes, UUIDs and timestamps is shared through
 * plan/arguments.hpp.
 */
#include "bindings/python/plan/agent.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "bindings/python/plan/state.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;
using State = l3::AgentState;

namespace {

// The first line, up to the "--" marker, follows the CPython convention for type docs: the
// interpreter splits it off as the text signature and shows the rest as the documentation. The
// marker and the blank line after it have to stay exactly in this form, and the parameters have to
// be kept in step with define().
constexpr const char kAgentInstanceDoc[] =
    "AgentInstance(agent_card_name)\n--\n\n"
    "A running agent instance with lifecycle tracking.\n"
    "\n"
    "Each instance has a unique ``instance_id``, distinct from the agent card name.\n"
    "\n"
    "Example::\n"
    "\n"
    "    instance = AgentInstance(\"my-card\")\n"
    "    assert instance.state.label == \"Pending\"";
// There is no signature line here because AgentState registers no constructor; states come from
// the static methods.
constexpr const char kAgentStateDoc[] =
    "Agent lifecycle state.\n"
    "\n"
    "States: Pending, Running, Waiting, Completed, Failed, Terminated.\n"
    "\n"
    "Use the static constructors to create states.\n"
    "\n"
    "Example::\n"
    "\n"
    "    AgentState.pending()\n"
    "    AgentState.running()\n"
    "    AgentState.waiting_child_agent()\n"
    "    AgentState.completed({\"result\": 42})\n"
    "    AgentState.failed(\"something broke\")\n"
    "    AgentState.terminated_cancelled()";
// The defaults in the signature line are display text only. The values that take effect are those
// in the argument list of define(), so both have to change together.
constexpr const char kResourceSnapshotDoc[] =
    "ResourceSnapshot(financial_spent=0.0, actions_executed=0, elapsed_seconds=0.0, messages_sent=0)\n--\n\n"
    "Cumulative resource consumption snapshot.\n"
    "\n"
    "Args:\n"
    "    financial_spent: cumulative monetary spend.\n"
    "    actions_executed: cumulative action count.\n"
    "    elapsed_seconds: wall-clock time since task start.\n"
    "    messages_sent: total messages sent by this agent.";

// ---- AgentInstance

PyAgentInstance new_agent_instance(std::string agent_card_name) {
  // This path supplies the card name alone; a spec ID and an envelope can be given only through
  // instance_from_spec.
  return PyAgentInstance{l3::AgentInstance::create(std::move(agent_card_name))};
}
std::expected<PyAgentInstance, ErrorValue> instance_from_spec(std::string spec_id, std::string agent_card_name, PyRef envelope) {
  // A missing or None envelope becomes a default-constructed one. An object of another type ends
  // the call here, before any instance is created.
  auto env = envelope_arg(envelope, "envelope");
  if (!env) return std::unexpected(std::move(env.error()));
  return PyAgentInstance{l3::AgentInstance::from_spec(std::move(spec_id), std::move(agent_card_name), std::move(*env))};
}
std::string instance_id(const PyAgentInstance& self) { return self.instance.instance_id.to_string(); }
std::string instance_card_name(const PyAgentInstance& self) { return self.instance.agent_card_name; }
std::string instance_spec_id(const PyAgentInstance& self) { return self.instance.spec_id; }
// Returns a copy, so a state object that Python already holds does not follow the instance. If s
// was read while the instance was Pending, s.label still says "Pending" after the instance moves
// to Running.
PyAgentState instance_state(const PyAgentInstance& self) { return PyAgentState{self.instance.state}; }
std::optional<std::string> instance_parent_id(const PyAgentInstance& self) {
  // An empty optional becomes None in Python, which keeps "no parent" distinct from any real ID
  // text.
  if (!self.instance.parent_instance_id) return std::nullopt;
  return self.instance.parent_instance_id->to_string();
}
std::expected<void, ErrorValue> instance_set_parent(PyAgentInstance& self, std::string_view parent_id) {
  // The text is parsed before the instance is touched, so a malformed ID raises an error and
  // leaves the earlier parent in place.
  auto id = uuid_arg(parent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  self.instance.set_parent(*id);
  return {};
}
bool instance_is_terminal(const PyAgentInstance& self) { return self.instance.is_terminal(); }
std::optional<std::uint64_t> instance_max_depth(const PyAgentInstance& self) {
  // The empty optional has to stay distinct from 0: None means there is no depth limit, while 0
  // means that no further level of delegation remains.
  return self.instance.effective_max_depth;
}
std::expected<void, ErrorValue> instance_transition_to(PyAgentInstance& self, PyAgentState new_state) {
  // The native instance decides whether the move is allowed, and this wrapper adds no rule of its
  // own. The std::move takes from this function's own by-value parameter. A refusal is raised with
  // the native message, so callers who would sooner test than catch can ask can_transition_to on
  // the current state first.
  auto moved = self.instance.transition_to(std::move(new_state.state));
  if (!moved) return std::unexpected(runtime_error(moved.error().message()));
  return {};
}
std::string instance_created_at(const PyAgentInstance& self) { return time_text(self.instance.created_at); }
std::string instance_to_json(const PyAgentInstance& self) { return self.instance.serialize(); }
std::expected<PyAgentInstance, ErrorValue> instance_from_json(std::string_view s) {
  // The text is parsed into a complete new instance; no existing object is updated from JSON, and
  // a failed parse produces no instance.
  auto instance = l3::AgentInstance::deserialize(s);
  if (!instance) return std::unexpected(read_error(instance.error()));
  return PyAgentInstance{std::move(*instance)};
}
std::string instance_repr(const PyAgentInstance& self) {
  // Reuses instance_id() so that the ID has the same text here as in the getter.
  return fmt::format("AgentInstance(id={}, card={}, state={})", instance_id(self), self.instance.agent_card_name,
                     self.instance.state.label());
}

// ---- AgentState

template <class V>
PyAgentState agent_plain_state() {
  // Works only for states that can be built with no data, which is why Pending and Running use it.
  // States with a payload have their own functions below.
  return PyAgentState{State{V{}}};
}
template <class R>
PyAgentState agent_waiting() {
  // The reason is wrapped twice: the tag R goes into a WaitReason, that goes into Waiting, and
  // Waiting becomes the State. For R = ChildAgent the result is a Waiting state whose reason is
  // ChildAgent.
  return PyAgentState{State{State::Waiting{l3::WaitReason{R{}}}}};
}
template <class R>
PyAgentState agent_terminated() {
  // Covers the termination reasons that need no data. BudgetExhausted carries the name of a
  // dimension, so it is built by terminated_budget_exhausted.
  return PyAgentState{State{State::Terminated{l3::TerminationReason{R{}}}}};
}
std::expected<PyAgentState, ErrorValue> agent_completed(PyRef result) {
  // The Python value is converted to JSON at once, so the state keeps no reference to the object,
  // and changing the dict later does not alter a completed state.
  auto value = py_to_json_value(result.get());
  // A failed conversion has already set a Python exception. pending_error() passes that one on, so
  // no other Python call should be put between the two.
  if (!value) return std::unexpected(pending_error());
  return PyAgentState{State{State::Completed{std::move(*value)}}};
}
PyAgentState agent_failed(std::string error) { return PyAgentState{State{State::Failed{std::move(error)}}}; }
PyAgentState terminated_budget_exhausted(std::string dimension) {
  // Same nesting as agent_terminated, with the dimension text moved into the innermost reason as
  // the caller gave it.
  return PyAgentState{
      State{State::Terminated{l3::TerminationReason{l3::TerminationReason::BudgetExhausted{std::move(dimension)}}}}};
}
std::string agent_state_label(const PyAgentState& self) { return std::string(self.state.label()); }
bool agent_state_is_terminal(const PyAgentState& self) { return self.state.is_terminal(); }
bool agent_can_transition_to(const PyAgentState& self, const PyAgentState& target) {
  // Reduces the native answer to yes or no and drops the explanation for a refusal. Both states
  // are const, so asking changes nothing.
  return self.state.can_transition_to(target.state).has_value();
}
std::string agent_state_to_json(const PyAgentState& self) { return self.state.serialize(); }
std::expected<PyAgentState, ErrorValue> agent_state_from_json(std::string_view s) {
  // Counterpart of agent_state_to_json; text that cannot be read is reported through read_error
  // and no state is made.
  auto state = State::deserialize(s);
  if (!state) return std::unexpected(read_error(state.error()));
  return PyAgentState{std::move(*state)};
}
// Prints the label alone, as in AgentState(Pending). Any result, error text or reason is left out;
// to_json is the way to see the full state.
std::string agent_state_repr(const PyAgentState& self) { return "AgentState(" + agent_state_label(self) + ")"; }
// Compares the wrapped native values, so two separately created Python objects can be equal.
bool agent_state_eq(const PyAgentState& a, const PyAgentState& b) { return a.state == b.state; }

// ---- ResourceSnapshot

PyResourceSnapshot new_resource_snapshot(AmountArg financial_spent, CountArg<std::uint64_t> actions_executed, AmountArg elapsed_seconds,
                                 std::uint64_t messages_sent) {
  // Fills the native struct by position: spend, actions, elapsed seconds, messages. Swapping the
  // two amounts, or the two counts, in either place would still compile and mix up the numbers.
  return PyResourceSnapshot{l3::ResourceSnapshot{financial_spent, actions_executed, elapsed_seconds, messages_sent}};
}
double snapshot_spent(const PyResourceSnapshot& self) { return self.snapshot.financial_spent; }
std::uint64_t snapshot_actions(const PyResourceSnapshot& self) { return self.snapshot.actions_executed; }
double snapshot_elapsed(const PyResourceSnapshot& self) { return self.snapshot.elapsed_seconds; }
std::uint64_t snapshot_messages(const PyResourceSnapshot& self) { return self.snapshot.messages_sent; }
std::string snapshot_repr(const PyResourceSnapshot& self) {
  // Rounds for display: a spend of 1.239, 3 actions and 4.56 seconds print as
  // ResourceSnapshot(spent=1.24, actions=3, elapsed=4.6s). The getters return the unrounded
  // values, and the message count is available only there.
  return fmt::format("ResourceSnapshot(spent={:.2f}, actions={}, elapsed={:.1f}s)", self.snapshot.financial_spent,
                     self.snapshot.actions_executed, self.snapshot.elapsed_seconds);
}

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

ClassDef<plan::PyAgentInstance> PyClass<plan::PyAgentInstance>::define() {
  using namespace plan;
  // Whatever is registered as a getter, is_terminal included, is read in Python without
  // parentheses, while to_json and transition_to are called. Changing one kind into the other
  // would break existing Python callers.
  return ClassDef<PyAgentInstance>("AgentInstance", kAgentInstanceDoc)
      .constructor<&new_agent_instance>({"agent_card_name"})
      .static_method<&instance_from_spec>("from_spec", "Creates a new instance from a spec ID and envelope.",
                                 {"spec_id", "agent_card_name", arg("envelope", none)})
      .getter<&instance_id>("instance_id", "The unique instance ID.")
      .getter<&instance_card_name>("agent_card_name", "The agent card name this instance was created from.")
      .getter<&instance_spec_id>("spec_id", "The spec ID this instance was created from.")
      .getter<&instance_state>("state", "The current lifecycle state.")
      .getter<&instance_parent_id>("parent_instance_id", "The parent instance ID, if any.")
      .method<&instance_set_parent>("set_parent", "Sets the parent instance ID.", {"parent_id"})
      .getter<&instance_is_terminal>("is_terminal", "True if the instance is in a terminal state.")
      .getter<&instance_max_depth>("effective_max_depth",
                                    "The effective maximum delegation depth remaining below this instance; None "
                                    "means no depth limit.")
      .method<&instance_transition_to>("transition_to", "Transitions the instance to a new state.", {"new_state"})
      .getter<&instance_created_at>("created_at", "The creation timestamp as ISO 8601 string.")
      .method<&instance_to_json>("to_json", "Serializes to a JSON string.")
      .static_method<&instance_from_json>("from_json", "Deserializes from a JSON string.", {"s"})
      .repr<&instance_repr>();
}

ClassDef<plan::PyAgentState> PyClass<plan::PyAgentState>::define() {
  using namespace plan;
  using W = ::verided::pellix::l3::WaitReason;
  using T = ::verided::pellix::l3::TerminationReason;
  // Each template instantiation fixes one state or reason, so these methods take no argument. Only
  // completed, failed and terminated_budget_exhausted accept data, because only their states carry
  // something the caller supplies.
  return ClassDef<PyAgentState>("AgentState", kAgentStateDoc)
      .static_method<&agent_plain_state<State::Pending>>("pending", "Creates a Pending state.")
      .static_method<&agent_plain_state<State::Running>>("running", "Creates a Running state.")
      .static_method<&agent_waiting<W::ChildAgent>>("waiting_child_agent", "Waiting state with ChildAgent reason.")
      .static_method<&agent_waiting<W::HumanApproval>>("waiting_human_approval", "Waiting state with HumanApproval reason.")
      .static_method<&agent_waiting<W::ExternalResource>>("waiting_external_resource",
                                                    "Waiting state with ExternalResource reason.")
      .static_method<&agent_waiting<W::ResourceAvailability>>("waiting_resource_availability",
                                                        "Waiting state with ResourceAvailability reason.")
      .static_method<&agent_completed>("completed", "Completed state with a JSON-serializable result.", {"result"})
      .static_method<&agent_failed>("failed", "Failed state with an error message.", {"error"})
      .static_method<&agent_terminated<T::Cancelled>>("terminated_cancelled", "Terminated state with Cancelled reason.")
      .static_method<&agent_terminated<T::Timeout>>("terminated_timeout", "Terminated state with Timeout reason.")
      .static_method<&agent_terminated<T::ParentTerminated>>("terminated_parent",
                                                       "Terminated state with ParentTerminated reason.")
      .static_method<&terminated_budget_exhausted>("terminated_budget_exhausted",
                                                   "Terminated state with BudgetExhausted reason.", {"dimension"})
      .getter<&agent_state_label>("label", "The state label as a string.")
      .getter<&agent_state_is_terminal>("is_terminal", "True for Completed, Failed, Terminated.")
      .method<&agent_can_transition_to>("can_transition_to",
                                  "Validates whether a transition to the target state would be allowed.", {"target"})
      .method<&agent_state_to_json>("to_json", "Serializes to a JSON string.")
      .static_method<&agent_state_from_json>("from_json", "Deserializes from a JSON string.", {"s"})
      .repr<&agent_state_repr>()
      .equality<&agent_state_eq>();
}

ClassDef<plan::PyResourceSnapshot> PyClass<plan::PyResourceSnapshot>::define() {
  using namespace plan;
  // Every argument has a zero default, so ResourceSnapshot() describes an agent that has consumed
  // nothing yet. The names are matched to the parameters of new_resource_snapshot by their order.
  return ClassDef<PyResourceSnapshot>("ResourceSnapshot", kResourceSnapshotDoc)
      .constructor<&new_resource_snapshot>({arg("financial_spent", 0.0), arg("actions_executed", 0),
                                    arg("elapsed_seconds", 0.0), arg("messages_sent", 0)})
      .getter<&snapshot_spent>("financial_spent")
      .getter<&snapshot_actions>("actions_executed")
      .getter<&snapshot_elapsed>("elapsed_seconds")
      .getter<&snapshot_messages>("messages_sent")
      .repr<&snapshot_repr>();
}

}  // namespace verided::py
