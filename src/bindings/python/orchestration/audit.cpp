/*
 * Exposes the engine's audit trail to Python: event types made from their wire names, records with
 * read-only getters, and the trail that appends and lists them. Recording parses the agent id and
 * the JSON context before it calls the trail, so bad input raises ValueError and appends nothing.
 * Queries wrap the records the trail returns, and the getters turn ids, times and context into
 * text on request. The define() bodies at the end tie these functions to their Python names.
 */
#include "bindings/python/orchestration/audit.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace verided::py::orchestration {

namespace gov = ::verided::pellix::agents::governance;

namespace audit_ops {
namespace {

// This list of variants is kept by hand, while make_type takes the accepted names from
// wire_name(); a new event type needs this text extended too.
constexpr const char kTypeDoc[] =
    "Classification of audit events.\n"
    "\n"
    "Variants: \"agent_spawned\", \"agent_terminated\", \"plan_created\", \"plan_modified\",\n"
    "\"cascade_triggered\", \"bypass_approved\", \"bypass_rejected\", \"escalation_raised\",\n"
    "\"clearance_violation\", \"dereliction_detected\", \"budget_warning\", \"governance_decision\".";
constexpr const char kRecordDoc[] = "An immutable audit record.";
constexpr const char kTrailDoc[] = "Append-only, thread-safe audit trail for orchestration governance.";

// Finds the type by trying the wire name of each enumerator in turn, so no second table of names
// is needed. The match is exact and case counts.
std::expected<PyOrchAuditEventType, ErrorValue> make_type(std::string variant) {
  // Relies on the enumerators running from 0 without gaps and on GovernanceDecision being the
  // last. A type added after it would not be found until this bound is moved.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(gov::AuditEventType::GovernanceDecision); ++i) {
    const auto type = static_cast<gov::AuditEventType>(i);
    if (gov::wire_name(type) == variant) return PyOrchAuditEventType{type};
  }
  return std::unexpected(value_error(fmt::format("unknown audit event type: '{}'", variant)));
}

std::string type_name(const PyOrchAuditEventType& t) { return std::string(gov::wire_name(t.type)); }
std::string type_repr(const PyOrchAuditEventType& t) {
  return fmt::format("OrchAuditEventType('{}')", gov::wire_name(t.type));
}

std::string record_id(const PyOrchAuditRecord& r) { return uuid_text(r.record.id); }
std::string record_timestamp(const PyOrchAuditRecord& r) { return time_text(r.record.timestamp); }
// None in Python when the event was recorded without an agent.
std::optional<std::string> record_agent(const PyOrchAuditRecord& r) { return uuid_text(r.record.agent_id); }
std::string record_action(const PyOrchAuditRecord& r) { return r.record.action; }
// None when the record has no trace id; record() below passes none to the trail.
std::optional<std::string> record_trace(const PyOrchAuditRecord& r) { return uuid_text(r.record.reasoning_trace_id); }
// Written anew from the parsed value, so the spacing need not match the JSON text that was passed
// in.
std::string record_context(const PyOrchAuditRecord& r) { return core::json::to_text(r.record.context); }
std::string record_repr(const PyOrchAuditRecord& r) {
  return fmt::format("OrchAuditRecord(id={}, action='{}')", uuid_text(r.record.id), r.record.action);
}

// Moves each record out of the vector it was given, which spares a copy of the action text and
// context tree.
std::vector<PyOrchAuditRecord> wrap_records(std::vector<gov::AuditRecord> records) {
  std::vector<PyOrchAuditRecord> out;
  out.reserve(records.size());
  for (auto& r : records) out.push_back({std::move(r)});
  return out;
}

PyOrchAuditTrail make_trail() { return {std::make_shared<gov::AuditTrail>()}; }

// Returns the record the trail made, wrapped as a value, so the caller can read the id and
// timestamp without a second query.
std::expected<PyOrchAuditRecord, ErrorValue> record(const PyOrchAuditTrail& self, const PyOrchAuditEventType& type,
                                                    std::string action, std::string context_json,
                                                    std::optional<std::string> agent_id) {
  // An omitted agent_id is fine and gives an event without an agent; one that is given but does
  // not parse stops the call.
  auto agent = optional_uuid_arg(agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // Any JSON value that parses is passed on; this function does not insist on an object. The
  // default "{}" gives an empty one.
  auto context = core::json::parse(context_json);
  if (!context) return std::unexpected(value_error("invalid JSON: " + context.error().to_string()));
  // The one step that changes the trail, placed after both checks so that a failed call leaves no
  // partial entry.
  return PyOrchAuditRecord{self.trail->record(type.type, *agent, std::move(action), std::move(*context))};
}

// Builds a new list on each call, so its cost grows with the trail; trail_len gives the count
// without wrapping records.
std::vector<PyOrchAuditRecord> records(const PyOrchAuditTrail& self) { return wrap_records(self.trail->records()); }

// Events recorded without an agent cannot be asked for here, since the id is required and must
// parse.
std::expected<std::vector<PyOrchAuditRecord>, ErrorValue> records_for_agent(const PyOrchAuditTrail& self,
                                                                            std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return wrap_records(self.trail->records_for_agent(*id));
}

std::uint64_t trail_len(const PyOrchAuditTrail& self) { return self.trail->len(); }
bool trail_is_empty(const PyOrchAuditTrail& self) { return self.trail->is_empty(); }
std::string trail_repr(const PyOrchAuditTrail& self) {
  return fmt::format("OrchAuditTrail(records={})", self.trail->len());
}

}  // namespace
}  // namespace audit_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchAuditEventType> PyClass<orchestration::PyOrchAuditEventType>::define() {
  using namespace orchestration;
  using namespace orchestration::audit_ops;
  return ClassDef<PyOrchAuditEventType>("OrchAuditEventType", kTypeDoc)
      .constructor<&make_type>({"variant"})
      .text_signature("OrchAuditEventType(variant)")
      .getter<&type_name>("name")
      .repr<&type_repr>();
}

// Registers getters but no constructor or setter, which is how the class keeps the immutability
// its doc text promises.
ClassDef<orchestration::PyOrchAuditRecord> PyClass<orchestration::PyOrchAuditRecord>::define() {
  using namespace orchestration;
  using namespace orchestration::audit_ops;
  return ClassDef<PyOrchAuditRecord>("OrchAuditRecord", kRecordDoc)
      .getter<&record_id>("id")
      .getter<&record_timestamp>("timestamp")
      .getter<&record_agent>("agent_id")
      .getter<&record_action>("action")
      .getter<&record_trace>("reasoning_trace_id")
      .getter<&record_context>("context")
      .repr<&record_repr>();
}

// The defaults let Python call record with just an event type and an action. "{}" is text, not a
// dict, because it goes through the same JSON parser as a caller's own context.
ClassDef<orchestration::PyOrchAuditTrail> PyClass<orchestration::PyOrchAuditTrail>::define() {
  using namespace orchestration;
  using namespace orchestration::audit_ops;
  return ClassDef<PyOrchAuditTrail>("OrchAuditTrail", kTrailDoc)
      .constructor<&make_trail>()
      .text_signature("OrchAuditTrail()")
      .method<&audit_ops::record>("record", "Record an audit event. Returns the created record.",
                                  {"event_type", "action", arg("context_json", "{}"), arg("agent_id", none)})
      .method<&records>("records", "All records.")
      .method<&records_for_agent>("records_for_agent", "Records for a specific agent.", {"agent_id"})
      .method<&trail_len>("len", "")
      .method<&trail_is_empty>("is_empty", "")
      .repr<&trail_repr>();
}

}  // namespace verided::py
