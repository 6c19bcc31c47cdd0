/*
 * Binds the agent lifecycle and cascade terminations to Python. `spawn_for_node` returns an
 * agent's id as text, and the later calls, including `trigger_cascade`, take that text back and
 * parse it before the engine is reached. A cascade manager is built from a lifecycle manager and
 * shares its engine component, so both work on the same agents. States and triggers are small
 * value objects checked when they are built, so the calls that take them need no further check of
 * their text. Engine refusals turn into runtime errors through `engine_refusal`, with a reworded
 * message for moves out of a terminal state.
 */
#include "bindings/python/orchestration/lifecycle.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace lifecycle_ops {
namespace {

constexpr const char kStateDoc[] =
    "Agent lifecycle state.\n"
    "\n"
    "Variants: \"pending\", \"running\", \"waiting\", \"completed\", \"failed\", \"terminated\".";
constexpr const char kRecordDoc[] = "Record of an agent instance managed by the lifecycle manager.";
constexpr const char kManagerDoc[] = "Manages agent lifecycle: spawning, state transitions, cascade termination.";
constexpr const char kTriggerDoc[] =
    "What triggered a cascade termination.\n"
    "\n"
    "Variants: \"trust_revocation\", \"envelope_violation\", \"parent_termination\",\n"
    "\"dereliction_critical\", \"manual_override\".";
constexpr const char kEventDoc[] = "A recorded cascade event.";
constexpr const char kCascadeDoc[] = "Manages cascade terminations across agent hierarchies.";

// One place decides that an engine error becomes a Python runtime error, and it keeps the engine's
// text. Errors in the arguments do not pass through here; they keep the kind their parser gave
// them.
ErrorValue engine_refusal(const agents::OrchestrationError& error) { return runtime_error(error.to_string()); }

// ---- OrchLifecycleState

std::expected<PyOrchLifecycleState, ErrorValue> make_state(std::string variant, std::optional<std::string> detail) {
  // The index is cast straight to `LifecycleState::Kind`, so this list must keep the enum's order:
  // "failed" stands at 4 and becomes the kind numbered 4. Names are compared exactly, with no
  // lower-casing.
  static constexpr std::string_view kNames[] = {"pending", "running", "waiting", "completed", "failed", "terminated"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (variant != kNames[i]) continue;
    agents::LifecycleState state{static_cast<agents::LifecycleState::Kind>(i), {}};
    // Only these two kinds carry a text. A missing detail becomes an empty string, and a detail
    // given with another state is dropped without an error: `OrchLifecycleState("running", "x")`
    // keeps no "x".
    if (state.kind == agents::LifecycleState::Kind::Failed || state.kind == agents::LifecycleState::Kind::Terminated)
      state.text = detail.value_or("");
    return PyOrchLifecycleState{std::move(state)};
  }
  return std::unexpected(value_error(fmt::format("unknown lifecycle state: '{}'", variant)));
}

std::string state_variant(const PyOrchLifecycleState& s) { return std::string(s.state.variant_name()); }
bool state_is_terminal(const PyOrchLifecycleState& s) { return s.state.is_terminal(); }
// Shows the variant alone; the text of a failed or terminated state is not included.
std::string state_repr(const PyOrchLifecycleState& s) {
  return fmt::format("OrchLifecycleState('{}')", s.state.variant_name());
}

// ---- OrchAgentRecord

std::string record_agent_id(const PyOrchAgentRecord& r) { return uuid_text(r.record.agent_id); }
std::string record_node_id(const PyOrchAgentRecord& r) { return r.record.node_id; }
std::string record_spec_id(const PyOrchAgentRecord& r) { return r.record.spec_id; }
// None for an agent that has no parent.
std::optional<std::string> record_parent_id(const PyOrchAgentRecord& r) { return uuid_text(r.record.parent_id); }
std::string record_spawned_at(const PyOrchAgentRecord& r) { return time_text(r.record.spawned_at); }

// Shared by the children of a record, the result of `terminate` and the agents of a cascade event.
// It keeps the order of the ids, and no ids give an empty list, not None.
std::vector<std::string> id_texts(const std::vector<core::Uuid>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(uuid_text(id));
  return out;
}

std::vector<std::string> record_children(const PyOrchAgentRecord& r) { return id_texts(r.record.children); }
std::string record_repr(const PyOrchAgentRecord& r) {
  return fmt::format("OrchAgentRecord(agent={}, node='{}', spec='{}')", uuid_text(r.record.agent_id), r.record.node_id,
                     r.record.spec_id);
}

// ---- OrchAgentLifecycleManager

PyOrchAgentLifecycleManager make_manager() { return {std::make_shared<agents::AgentLifecycleManager>()}; }

// The parent is the one argument checked here; node and spec ids go to the engine as given, and
// whatever it objects to comes back as a runtime error.
std::expected<std::string, ErrorValue> spawn_for_node(const PyOrchAgentLifecycleManager& self, std::string node_id,
                                                      std::string spec_id, std::optional<std::string> parent_id) {
  // Two layers are at work: the outer `expected` says whether the text could be parsed, the inner
  // optional whether there is a parent at all. A malformed parent id is thus an error and does not
  // quietly spawn an agent without one.
  auto parent = optional_uuid_arg(parent_id);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto spawned = self.manager->spawn_for_node(std::move(node_id), std::move(spec_id), *parent);
  if (!spawned) return std::unexpected(engine_refusal(spawned.error()));
  return uuid_text(*spawned);
}

// The refusal of a move out of a terminal state names both states as Python names them
// ("completed", not "Completed"); a terminal state never changes, so reading it afterwards
// reads the state that refused.
ErrorValue transition_refusal(const agents::AgentLifecycleManager& manager, const core::Uuid& id,
                              const agents::LifecycleState& requested, const agents::OrchestrationError& error) {
  // Other kinds of refusal keep the engine's message, because the wording below is true only of a
  // move out of a terminal state.
  if (error.kind() != agents::OrchestrationError::Kind::InvalidStateTransition) return engine_refusal(error);
  auto record = manager.get_record(id);
  // Without a record there is no state to name, so the engine's own message is the fallback.
  if (!record) return engine_refusal(error);
  // For a completed agent asked to run, the text ends in "is in terminal state completed, cannot
  // transition to running".
  return runtime_error(fmt::format("invalid state transition: agent {} is in terminal state {}, cannot transition to {}",
                                   uuid_text(id), record->state.variant_name(), requested.variant_name()));
}

// Whether a move is legal is decided by the engine, not here. The whole state is passed on, so the
// text of a "failed" or "terminated" state goes with it. Python must pass an `OrchLifecycleState`,
// not a bare name.
std::expected<void, ErrorValue> transition(const PyOrchAgentLifecycleManager& self, std::string agent_id,
                                           const PyOrchLifecycleState& state) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto moved = self.manager->transition(*id, state.state);
  // The refusal is worded after the failed call, which is why the manager, the id and the
  // requested state are all handed over.
  if (!moved) return std::unexpected(transition_refusal(*self.manager, *id, state.state, moved.error()));
  return {};
}

// Returns the ids the engine reports as ended, so a caller learns which agents went down along
// with the one it named.
std::expected<std::vector<std::string>, ErrorValue> terminate(const PyOrchAgentLifecycleManager& self,
                                                              std::string agent_id, std::string reason) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto ended = self.manager->terminate(*id, reason);
  if (!ended) return std::unexpected(engine_refusal(ended.error()));
  return id_texts(*ended);
}

// Has three outcomes: a malformed id is an error, a well-formed id without a record gives None,
// and otherwise the record is returned. Callers can thus probe for an agent without catching an
// exception.
std::expected<std::optional<PyOrchAgentRecord>, ErrorValue> get_record(const PyOrchAgentLifecycleManager& self,
                                                                       std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto record = self.manager->get_record(*id);
  // An empty optional inside a successful result, which is what makes Python see None here and not
  // an exception.
  if (!record) return std::optional<PyOrchAgentRecord>{};
  return std::optional<PyOrchAgentRecord>(PyOrchAgentRecord{std::move(*record)});
}

std::uint64_t count_active(const PyOrchAgentLifecycleManager& self) { return self.manager->count_active(); }
std::uint64_t count_total(const PyOrchAgentLifecycleManager& self) { return self.manager->count_total(); }
// Active is read into a local first, since C++ does not fix the order in which arguments are
// evaluated. With one running agent and another spawned between the reads, the text says active=1,
// total=2; the other order could show more active agents than there are in total.
std::string manager_repr(const PyOrchAgentLifecycleManager& self) {
  const std::size_t active = self.manager->count_active();
  return fmt::format("OrchAgentLifecycleManager(active={}, total={})", active, self.manager->count_total());
}

// ---- OrchCascadeTrigger

std::expected<PyOrchCascadeTrigger, ErrorValue> make_trigger(std::string variant) {
  // Tries each enum value by number, so the triggers must run from 0 without gaps and
  // `ManualOverride` must stay last. A trigger added after it needs this bound moved, and
  // `kTriggerDoc` extended.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(agents::CascadeTrigger::ManualOverride); ++i) {
    const auto trigger = static_cast<agents::CascadeTrigger>(i);
    if (agents::to_string(trigger) == variant) return PyOrchCascadeTrigger{trigger};
  }
  return std::unexpected(value_error(fmt::format("unknown cascade trigger: '{}'", variant)));
}

std::string trigger_name(const PyOrchCascadeTrigger& t) { return std::string(agents::to_string(t.trigger)); }
std::string trigger_repr(const PyOrchCascadeTrigger& t) {
  return fmt::format("OrchCascadeTrigger('{}')", agents::to_string(t.trigger));
}

// ---- OrchCascadeEvent

std::string event_id(const PyOrchCascadeEvent& e) { return uuid_text(e.event.id); }
std::string event_timestamp(const PyOrchCascadeEvent& e) { return time_text(e.event.timestamp); }
std::string event_source(const PyOrchCascadeEvent& e) { return uuid_text(e.event.source_agent); }
std::vector<std::string> event_affected(const PyOrchCascadeEvent& e) { return id_texts(e.event.affected_agents); }
// A whole number of millionths of a dollar: 1500000 stands for 1.50 dollars. It stays an integer,
// so Python can add up amounts without rounding.
std::uint64_t event_reclaimed(const PyOrchCascadeEvent& e) { return e.event.budget_reclaimed_microdollars; }
std::string event_reason(const PyOrchCascadeEvent& e) { return e.event.reason; }
// Gives the number of affected agents and not their ids, which keeps the text short for a large
// hierarchy.
std::string event_repr(const PyOrchCascadeEvent& e) {
  return fmt::format("OrchCascadeEvent(source={}, affected={})", uuid_text(e.event.source_agent),
                     e.event.affected_agents.size());
}

// ---- OrchCascadeManager

PyOrchCascadeManager make_cascade(const PyOrchAgentLifecycleManager& lifecycle) {
  // The lifecycle handle is used twice: the cascade manager works on it, and the wrapper keeps a
  // copy next to it. The component therefore stays alive when Python drops its
  // `OrchAgentLifecycleManager`, and agents spawned through that object later are within reach of
  // cascades as well.
  return {std::make_shared<agents::CascadeManager>(lifecycle.manager), lifecycle.manager};
}

// The trigger arrives as an object already checked by `make_trigger`, so the source agent's id is
// the only text parsed here.
std::expected<PyOrchCascadeEvent, ErrorValue> trigger_cascade(const PyOrchCascadeManager& self,
                                                              std::string source_agent,
                                                              const PyOrchCascadeTrigger& trigger, std::string reason) {
  auto id = uuid_arg(source_agent);
  if (!id) return std::unexpected(std::move(id.error()));
  auto event = self.cascade->trigger_cascade(*id, trigger.trigger, reason);
  if (!event) return std::unexpected(engine_refusal(event.error()));
  // The caller gets the event as a value of its own, with the affected agents and the reclaimed
  // budget, and need not search `events` for it.
  return PyOrchCascadeEvent{std::move(*event)};
}

// The wrappers take their contents from the local list, so the manager's history is left intact.
// The result does not grow when later cascades are recorded.
std::vector<PyOrchCascadeEvent> cascade_events(const PyOrchCascadeManager& self) {
  std::vector<agents::CascadeEvent> copied = self.cascade->events();
  std::vector<PyOrchCascadeEvent> out;
  out.reserve(copied.size());
  for (auto& e : copied) out.push_back({std::move(e)});
  return out;
}

std::string cascade_repr(const PyOrchCascadeManager& self) {
  return fmt::format("OrchCascadeManager(events={})", self.cascade->events().size());
}

}  // namespace
}  // namespace lifecycle_ops

}  // namespace verided::py::orchestration

namespace verided::py {

// `is_terminal` is registered as a getter, so Python reads it without parentheses, unlike
// `is_allowed` on a verdict.
ClassDef<orchestration::PyOrchLifecycleState> PyClass<orchestration::PyOrchLifecycleState>::define() {
  using namespace orchestration;
  using namespace orchestration::lifecycle_ops;
  return ClassDef<PyOrchLifecycleState>("OrchLifecycleState", kStateDoc)
      .constructor<&make_state>({"variant", arg("detail", none)})
      .text_signature("OrchLifecycleState(variant, detail=None)")
      .getter<&state_variant>("variant")
      .getter<&state_is_terminal>("is_terminal")
      .repr<&state_repr>();
}

// No constructor is registered; records reach Python through `get_record`. Fetch a new one after a
// change, since the object holds its own values.
ClassDef<orchestration::PyOrchAgentRecord> PyClass<orchestration::PyOrchAgentRecord>::define() {
  using namespace orchestration;
  using namespace orchestration::lifecycle_ops;
  return ClassDef<PyOrchAgentRecord>("OrchAgentRecord", kRecordDoc)
      .getter<&record_agent_id>("agent_id")
      .getter<&record_node_id>("node_id")
      .getter<&record_spec_id>("spec_id")
      .getter<&record_parent_id>("parent_id")
      .getter<&record_children>("children")
      .getter<&record_spawned_at>("spawned_at")
      .repr<&record_repr>();
}

// `parent_id` is the only argument with a default; leaving it out spawns an agent without a
// parent.
ClassDef<orchestration::PyOrchAgentLifecycleManager> PyClass<orchestration::PyOrchAgentLifecycleManager>::define() {
  using namespace orchestration;
  using namespace orchestration::lifecycle_ops;
  return ClassDef<PyOrchAgentLifecycleManager>("OrchAgentLifecycleManager", kManagerDoc)
      .constructor<&make_manager>()
      .text_signature("OrchAgentLifecycleManager()")
      .method<&spawn_for_node>("spawn_for_node", "Spawn an agent for a plan node. Returns agent UUID.",
                               {"node_id", "spec_id", arg("parent_id", none)})
      .method<&transition>("transition", "Transition an agent to a new state.", {"agent_id", "state"})
      .method<&terminate>("terminate", "Terminate an agent and all descendants. Returns terminated agent UUIDs.",
                          {"agent_id", "reason"})
      .method<&get_record>("get_record", "Get agent record.", {"agent_id"})
      .method<&count_active>("count_active", "Count of non-terminal agents.")
      .method<&count_total>("count_total", "Total registered agents.")
      .repr<&manager_repr>();
}

// `str()` and `name` share `trigger_name`, so both give the bare text that the constructor
// accepts.
ClassDef<orchestration::PyOrchCascadeTrigger> PyClass<orchestration::PyOrchCascadeTrigger>::define() {
  using namespace orchestration;
  using namespace orchestration::lifecycle_ops;
  return ClassDef<PyOrchCascadeTrigger>("OrchCascadeTrigger", kTriggerDoc)
      .constructor<&make_trigger>({"variant"})
      .text_signature("OrchCascadeTrigger(variant)")
      .getter<&trigger_name>("name")
      .str<&trigger_name>()
      .repr<&trigger_repr>();
}

// Built only by the engine: Python receives events from `trigger_cascade` and `events` and cannot
// make one.
ClassDef<orchestration::PyOrchCascadeEvent> PyClass<orchestration::PyOrchCascadeEvent>::define() {
  using namespace orchestration;
  using namespace orchestration::lifecycle_ops;
  return ClassDef<PyOrchCascadeEvent>("OrchCascadeEvent", kEventDoc)
      .getter<&event_id>("id")
      .getter<&event_timestamp>("timestamp")
      .getter<&event_source>("source_agent")
      .getter<&event_affected>("affected_agents")
      .getter<&event_reclaimed>("budget_reclaimed_microdollars")
      .getter<&event_reason>("reason")
      .repr<&event_repr>();
}

// `lifecycle` has no default, so a cascade manager cannot exist without the lifecycle manager
// whose agents it ends. Several may be built on the same one; each has its own engine component
// and so its own events.
ClassDef<orchestration::PyOrchCascadeManager> PyClass<orchestration::PyOrchCascadeManager>::define() {
  using namespace orchestration;
  using namespace orchestration::lifecycle_ops;
  return ClassDef<PyOrchCascadeManager>("OrchCascadeManager", kCascadeDoc)
      .constructor<&make_cascade>({"lifecycle"})
      .text_signature("OrchCascadeManager(lifecycle)")
      .method<&trigger_cascade>("trigger_cascade", "Trigger a cascade termination.",
                                {"source_agent", "trigger", "reason"})
      .method<&cascade_events>("events", "All cascade events.")
      .repr<&cascade_repr>();
}

}  // namespace verided::py
