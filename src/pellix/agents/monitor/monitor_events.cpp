/*
 * Serializes monitor events and held reasons to JSON with a fixed member order. write_json opens
 * an object through JsonOut, writes the tag taken from the held alternative's static constant,
 * then lets std::visit choose the code that adds that kind's members. Nested objects are appended
 * to the same string, so an inner object has to be closed before its outer one gets another
 * member. events_json joins the single events into an array.
 */
#include "pellix/agents/monitor/monitor_events.hpp"

#include <utility>

#include "core/json/writer.hpp"
#include "pellix/agents/monitor/internal/json_out.hpp"

namespace verided::pellix::agents {

using monitor_internal::JsonOut;

// Any value other than Applied reads as "unreconciled", so a new enumerator needs its own branch
// here; the compiler would not ask for one.
std::string_view recovery_effect_name(RecoveryEffect effect) {
  return effect == RecoveryEffect::Applied ? "applied" : "unreconciled";
}

std::string_view refusal_code_name(RefusalCode code) {
  return code == RefusalCode::NodeEntryDenied ? "node_entry_denied" : "gradient_blocked";
}

// The tag comes from the alternative's type, and the view points at a static constant, so it stays
// valid after the reason is gone.
std::string_view HeldReason::code() const {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kCode; }, value);
}

const std::string& HeldReason::node_id() const {
  // The explicit reference return type matters: without it the lambda would return a copy, and
  // this method would hand out a dangling reference.
  return std::visit([](const auto& v) -> const std::string& { return v.node_id; }, value);
}

void write_json(std::string& out, const HeldReason& reason) {
  JsonOut o(out);
  o.text("code", reason.code());
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        o.text("node_id", v.node_id);
        if constexpr (std::is_same_v<V, HeldReason::ExecutionUnresolved>) {
          o.text("reason", node_failure_kind_wire_name(v.reason));
        } else if constexpr (std::is_same_v<V, HeldReason::RecoveryNotApplied>) {
          o.unsigned_number("cycle", v.cycle);
          o.unsigned_number("action_count", v.action_count);
        } else {
          // Shared by RecoveryUnsupported and RecoveryRefusedByEffect; the latter adds its effect.
          // A new alternative also lands here and fails to compile unless it has an action_kind.
          o.text("action_kind", v.action_kind);
          if constexpr (std::is_same_v<V, HeldReason::RecoveryRefusedByEffect>) {
            o.text("effect", recovery_effect_name(v.effect));
          }
        }
      },
      reason.value);
  o.close();
}

namespace {

namespace ev = monitor_event;

// One overload per event kind. The order of calls inside an overload is the wire order, so
// swapping two lines changes the log's format.
void write_members(JsonOut& o, const ev::DecompositionStarted& e) { o.text("objective", e.objective); }
void write_members(JsonOut& o, const ev::SubtasksProduced& e) { o.unsigned_number("count", e.count); }
void write_members(JsonOut& o, const ev::SpecsDesigned& e) {
  o.unsigned_number("spawn_count", e.spawn_count);
  o.unsigned_number("inline_count", e.inline_count);
}
void write_members(JsonOut& o, const ev::PlanComposed& e) {
  o.unsigned_number("node_count", e.node_count);
  o.unsigned_number("edge_count", e.edge_count);
}
void write_members(JsonOut& o, const ev::NodeStarted& e) { o.text("node_id", e.node_id); }
void write_members(JsonOut& o, const ev::NodeCompleted& e) { o.text("node_id", e.node_id); }
void write_members(JsonOut& o, const ev::NodeFailed& e) {
  o.text("node_id", e.node_id);
  o.text("error", e.error);
}
void write_members(JsonOut& o, const ev::GradientClassified& e) {
  o.text("node_id", e.node_id);
  // The member is called "action" on the wire, but its value is the name of a gradient zone.
  o.text("action", l3::zone_name(e.action));
}
void write_members(JsonOut& o, const ev::RecoveryStarted& e) {
  o.unsigned_number("cycle", e.cycle);
  o.text("node_id", e.node_id);
}
void write_members(JsonOut& o, const ev::RecoveryCompleted& e) {
  o.unsigned_number("cycle", e.cycle);
  o.unsigned_number("action_count", e.action_count);
}
void write_members(JsonOut& o, const ev::RecoveryProposed& e) {
  o.unsigned_number("cycle", e.cycle);
  o.unsigned_number("action_count", e.action_count);
}
void write_members(JsonOut& o, const ev::RecoveryApplied& e) {
  o.unsigned_number("cycle", e.cycle);
  o.unsigned_number("applied_count", e.applied_count);
  o.unsigned_number("held_count", e.held_count);
}
void write_members(JsonOut& o, const ev::NodeSkipped& e) { o.text("node_id", e.node_id); }
void write_members(JsonOut& o, const ev::PlanHeld& e) {
  // key() writes the separator and the name but no value, so the value must be appended to the
  // same string right after it, or the JSON is broken.
  o.key("reason");
  write_json(o.out(), e.reason);
}
void write_members(JsonOut& o, const ev::PlanRefused& e) {
  o.key("reason");
  // A second writer on the same string starts the nested object with its own first-member flag, so
  // "code" gets no leading comma. Its close() must come before the outer object is closed.
  JsonOut r(o.out());
  r.text("code", refusal_code_name(e.reason.code));
  r.text("node_id", e.reason.node_id);
  r.close();
}
void write_members(JsonOut& o, const ev::PlanCompleted& e) {
  o.key("results");
  core::json::write(o.out(), e.results);
}
void write_members(JsonOut& o, const ev::PlanFailed& e) { o.text("reason", e.reason); }
void write_members(JsonOut& o, const ev::BudgetWarning& e) {
  o.text("dimension", e.dimension);
  o.float_number("usage_pct", e.usage_pct);
  o.text("zone", e.zone);
}
void write_members(JsonOut& o, const ev::GovernanceCascade& e) {
  o.text("source_agent", e.source_agent.to_string());
  o.unsigned_number("affected_count", e.affected_count);
  o.text("trigger", e.trigger);
}
void write_members(JsonOut& o, const ev::GovernanceHold& e) {
  o.text("held_id", e.held_id.to_string());
  o.text("agent_id", e.agent_id.to_string());
  o.text("node_id", e.node_id);
}
void write_members(JsonOut& o, const ev::GovernanceContextInjected& e) {
  o.text("node_id", e.node_id);
  o.key("snapshot");
  write_json(o.out(), e.snapshot);
}

}  // namespace

std::string_view MonitorEvent::type() const {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kType; }, value);
}

bool MonitorEvent::is_terminal() const {
  // A hand-kept list: a new terminal kind compiles without being added here and would then be
  // reported as not terminal.
  return std::holds_alternative<ev::PlanHeld>(value) || std::holds_alternative<ev::PlanRefused>(value) ||
         std::holds_alternative<ev::PlanCompleted>(value) || std::holds_alternative<ev::PlanFailed>(value);
}

void write_json(std::string& out, const MonitorEvent& event) {
  // The type goes out before the members. A NodeStarted for node "a" gives
  // {"type":"node_started","node_id":"a"}.
  JsonOut o(out);
  o.text("type", event.type());
  std::visit([&](const auto& v) { write_members(o, v); }, event.value);
  o.close();
}

std::string MonitorEvent::to_json() const {
  std::string out;
  write_json(out, *this);
  return out;
}

// An empty log gives "[]". Events are appended straight into one buffer, with no temporary string
// per event.
std::string events_json(const std::vector<MonitorEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i) out += ',';
    write_json(out, events[i]);
  }
  out += ']';
  return out;
}

}  // namespace verided::pellix::agents
