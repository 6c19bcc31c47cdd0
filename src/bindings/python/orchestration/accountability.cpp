/*
 * Exposes the engine's accountability tracker and clearance enforcer to Python through small free
 * functions, which the define() bodies at the end register under their Python names. A call first
 * parses its text arguments (ids with uuid_arg, levels with clearance_arg), then calls the
 * component behind the shared handle, then turns the answer into text or wrapped values. Failures
 * travel back as an ErrorValue inside std::expected. Parsing comes first so that a bad id or level
 * leaves the component untouched. The functions keep no state of their own: what lasts between
 * calls lives in the tracker and the enforcer.
 */
#include "bindings/python/orchestration/accountability.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
namespace gov = ::verided::pellix::agents::governance;

namespace accountability_ops {
namespace {

// The variant names are a hand-kept copy of the strings make_outcome compares against, so a new
// variant has to be added in both places.
constexpr const char kOutcomeDoc[] =
    "Outcome of an action recorded against an accountability address.\n"
    "\n"
    "Variants: \"success\", \"failure\", \"escalated\", \"cascaded\".";
constexpr const char kRecordDoc[] = "A record of an action taken by an agent at an organizational address.";
constexpr const char kTrackerDoc[] =
    "Tracks D/T/R address-to-agent assignments and records actions.\n"
    "\n"
    "Thread-safe: assignments live in a sharded concurrent hash map.";
constexpr const char kEnforcerDoc[] = "Enforces clearance-based access control for agents.";
// The equivalent call shown in this text has a different argument order from record_outcome
// itself, which takes agent_id, outcome, address, action.
constexpr const char kRecordOutcomeDoc[] =
    "Convenience alias: record an outcome for an agent at an address.\n"
    "\n"
    "Equivalent to ``record_action(address, agent_id, action, outcome)``.";

// A refused address: ValueError with the governance violation's text.
ErrorValue address_refusal(const agents::OrchestrationError& error) { return value_error(error.to_string()); }

// ---- OrchAccountabilityOutcome

std::expected<PyOrchAccountabilityOutcome, ErrorValue> make_outcome(std::string variant,
                                                                    std::optional<std::string> detail) {
  // The comparison is exact, so "Success" with a capital ends in the ValueError below. A detail
  // given with "success" or "cascaded" is not used.
  if (variant == "success") return PyOrchAccountabilityOutcome{gov::AccountabilityOutcome::success()};
  // A missing detail becomes an empty string, so leaving it out and passing detail="" build the
  // same failure.
  if (variant == "failure") return PyOrchAccountabilityOutcome{gov::AccountabilityOutcome::failure(detail.value_or(""))};
  if (variant == "escalated")
    return PyOrchAccountabilityOutcome{gov::AccountabilityOutcome::escalated(detail.value_or(""))};
  if (variant == "cascaded") return PyOrchAccountabilityOutcome{gov::AccountabilityOutcome::cascaded()};
  // The text is quoted as the caller gave it, which makes a difference in case or stray spaces
  // visible in the message.
  return std::unexpected(value_error(fmt::format("unknown outcome: '{}'", variant)));
}

// The name is copied into a string of its own, so the result does not depend on the outcome object
// staying alive.
std::string outcome_variant(const PyOrchAccountabilityOutcome& o) { return std::string(o.outcome.wire_name()); }
std::string outcome_repr(const PyOrchAccountabilityOutcome& o) {
  return fmt::format("OrchAccountabilityOutcome('{}')", o.outcome.wire_name());
}

// ---- OrchAccountabilityRecord

std::string record_timestamp(const PyOrchAccountabilityRecord& r) { return time_text(r.record.timestamp); }
std::string record_address(const PyOrchAccountabilityRecord& r) { return r.record.address; }
std::string record_agent(const PyOrchAccountabilityRecord& r) { return uuid_text(r.record.agent_id); }
std::string record_action_text(const PyOrchAccountabilityRecord& r) { return r.record.action; }
// Shows the address and agent but neither time nor action, so two actions by one agent at one
// address print alike.
std::string record_repr(const PyOrchAccountabilityRecord& r) {
  return fmt::format("OrchAccountabilityRecord(address='{}', agent={})", r.record.address,
                     uuid_text(r.record.agent_id));
}

// Takes the vector by value so that each record can be moved into its wrapper instead of having
// its strings copied. The order is kept, and an empty vector gives an empty list.
std::vector<PyOrchAccountabilityRecord> wrap_records(std::vector<gov::AccountabilityRecord> records) {
  std::vector<PyOrchAccountabilityRecord> out;
  out.reserve(records.size());
  for (auto& r : records) out.push_back({std::move(r)});
  return out;
}

// ---- OrchAccountabilityTracker

PyOrchAccountabilityTracker make_tracker() { return {std::make_shared<gov::AccountabilityTracker>()}; }

// Has two ways to raise ValueError: an agent_id that is no UUID, and an address the tracker
// refuses. self can be const because only the handle is; the change is made in the tracker it
// points to and is seen by every holder of that handle.
std::expected<void, ErrorValue> assign(const PyOrchAccountabilityTracker& self, std::string address,
                                       std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto assigned = self.tracker->assign(address, *id);
  // The tracker's own error text becomes the message, so the reason for refusing the address
  // reaches Python.
  if (!assigned) return std::unexpected(address_refusal(assigned.error()));
  return {};
}

// Unlike assign, this has no path for a refused address: a bad agent_id raises, and otherwise the
// tracker's bool is the whole answer.
std::expected<bool, ErrorValue> unassign(const PyOrchAccountabilityTracker& self, std::string address,
                                         std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return self.tracker->unassign(address, *id);
}

// Works on the id vector the tracker returned, so assignments made afterwards do not alter the
// list handed to Python.
std::vector<std::string> lookup(const PyOrchAccountabilityTracker& self, std::string address) {
  std::vector<core::Uuid> ids = self.tracker->lookup(address);
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(uuid_text(id));
  return out;
}

// Parses the agent id before the tracker is called, so a malformed id records nothing. The outcome
// comes in by const reference and the caller's object can be used again for further actions.
std::expected<void, ErrorValue> record_action(const PyOrchAccountabilityTracker& self, std::string address,
                                              std::string agent_id, std::string action,
                                              const PyOrchAccountabilityOutcome& outcome) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto recorded = self.tracker->record_action(address, *id, std::move(action), outcome.outcome);
  if (!recorded) return std::unexpected(address_refusal(recorded.error()));
  return {};
}

// Goes through record_action, so both Python methods share the same id parsing and the same
// refusals.
std::expected<void, ErrorValue> record_outcome(const PyOrchAccountabilityTracker& self, std::string agent_id,
                                               const PyOrchAccountabilityOutcome& outcome, std::string address,
                                               std::string action) {
  // Address, agent id and action are all strings, so swapping two of them here would still
  // compile; the order must follow record_action's parameters.
  return record_action(self, std::move(address), std::move(agent_id), std::move(action), outcome);
}

std::uint64_t record_count(const PyOrchAccountabilityTracker& self) { return self.tracker->record_count(); }
std::uint64_t assignment_count(const PyOrchAccountabilityTracker& self) { return self.tracker->assignment_count(); }

// Can fail because the agent id must parse first; records_for_address passes its text straight to
// the tracker and therefore has no error result.
std::expected<std::vector<PyOrchAccountabilityRecord>, ErrorValue> records_for_agent(
    const PyOrchAccountabilityTracker& self, std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return wrap_records(self.tracker->records_for_agent(*id));
}

std::vector<PyOrchAccountabilityRecord> records_for_address(const PyOrchAccountabilityTracker& self,
                                                            std::string address) {
  return wrap_records(self.tracker->records_for_address(address));
}

// The two counts come from separate calls, so with other threads recording they may belong to
// slightly different moments.
std::string tracker_repr(const PyOrchAccountabilityTracker& self) {
  return fmt::format("OrchAccountabilityTracker(records={}, assignments={})", self.tracker->record_count(),
                     self.tracker->assignment_count());
}

// ---- OrchClearanceEnforcer

PyOrchClearanceEnforcer make_enforcer() { return {std::make_shared<agents::ClearanceEnforcer>()}; }

// Parses the id and then the level, so with both wrong the id is the one reported. The enforcer is
// reached only when both are good.
std::expected<void, ErrorValue> set_clearance(const PyOrchClearanceEnforcer& self, std::string agent_id,
                                              std::string level) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto parsed = clearance_arg(level);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The new level is not compared with the current one here. The raise-only rule in the registered
  // help text has to be kept by the enforcer.
  self.enforcer->set_clearance(*id, *parsed);
  return {};
}

// Three results are possible: ValueError for a bad id, None when the enforcer holds no level for
// the agent, and otherwise the printed level name.
std::expected<std::optional<std::string>, ErrorValue> get_clearance(const PyOrchClearanceEnforcer& self,
                                                                    std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto level = self.enforcer->get_clearance(*id);
  if (!level) return std::optional<std::string>{};
  // The printed name can be given back to set_clearance: "TopSecret" is lower-cased to
  // "topsecret", which clearance_arg accepts.
  return std::optional<std::string>(std::string(clearance_printed_name(*level)));
}

// Raises only for arguments that do not parse. A refusal by the enforcer is an ordinary answer and
// comes back as False.
std::expected<bool, ErrorValue> check_access(const PyOrchClearanceEnforcer& self, std::string agent_id,
                                             std::string required) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto level = clearance_arg(required);
  if (!level) return std::unexpected(std::move(level.error()));
  // has_value() reduces the enforcer's result to yes or no, so the reason for a refusal is dropped
  // at this point.
  return self.enforcer->check_access(*id, *level).has_value();
}

std::uint64_t agent_count(const PyOrchClearanceEnforcer& self) { return self.enforcer->agent_count(); }
std::string enforcer_repr(const PyOrchClearanceEnforcer& self) {
  return fmt::format("OrchClearanceEnforcer(agents={})", self.enforcer->agent_count());
}

}  // namespace
}  // namespace accountability_ops

}  // namespace verided::py::orchestration

namespace verided::py {

// The names passed to constructor() follow the order of make_outcome's parameters. The default for
// detail appears again in the signature text, and the two must be changed together.
ClassDef<orchestration::PyOrchAccountabilityOutcome> PyClass<orchestration::PyOrchAccountabilityOutcome>::define() {
  using namespace orchestration;
  using namespace orchestration::accountability_ops;
  return ClassDef<PyOrchAccountabilityOutcome>("OrchAccountabilityOutcome", kOutcomeDoc)
      .constructor<&make_outcome>({"variant", arg("detail", none)})
      .text_signature("OrchAccountabilityOutcome(variant, detail=None)")
      .getter<&outcome_variant>("variant")
      .repr<&outcome_repr>();
}

// No constructor is registered here; the functions above produce these objects through
// wrap_records, from the tracker's own records.
ClassDef<orchestration::PyOrchAccountabilityRecord> PyClass<orchestration::PyOrchAccountabilityRecord>::define() {
  using namespace orchestration;
  using namespace orchestration::accountability_ops;
  return ClassDef<PyOrchAccountabilityRecord>("OrchAccountabilityRecord", kRecordDoc)
      .getter<&record_timestamp>("timestamp")
      .getter<&record_address>("address")
      .getter<&record_agent>("agent_id")
      .getter<&record_action_text>("action")
      .repr<&record_repr>();
}

// Each name list follows the C++ parameter order after self. Reordering a function's string
// parameters without its list would still compile but would bind Python keywords to the wrong
// values.
ClassDef<orchestration::PyOrchAccountabilityTracker> PyClass<orchestration::PyOrchAccountabilityTracker>::define() {
  using namespace orchestration;
  using namespace orchestration::accountability_ops;
  return ClassDef<PyOrchAccountabilityTracker>("OrchAccountabilityTracker", kTrackerDoc)
      .constructor<&make_tracker>()
      .text_signature("OrchAccountabilityTracker()")
      .method<&assign>("assign", "Assign an agent to a D/T/R address.", {"address", "agent_id"})
      .method<&unassign>("unassign", "Remove an agent from an address. Returns True if removed.",
                         {"address", "agent_id"})
      .method<&lookup>("lookup", "Look up agents assigned to an address.", {"address"})
      .method<&accountability_ops::record_action>("record_action", "Record an action at an address.",
                                                  {"address", "agent_id", "action", "outcome"})
      .method<&record_count>("record_count", "Total number of recorded actions.")
      .method<&assignment_count>("assignment_count", "Total addresses with assignments.")
      .method<&records_for_agent>("records_for_agent", "Records for a specific agent.", {"agent_id"})
      .method<&records_for_address>("records_for_address", "Records for a specific D/T/R address.", {"address"})
      .method<&record_outcome>("record_outcome", kRecordOutcomeDoc, {"agent_id", "outcome", "address", "action"})
      .repr<&tracker_repr>();
}

// Method names and their argument lists are part of the Python interface: callers may pass
// agent_id, level and required by keyword, so renaming one breaks them.
ClassDef<orchestration::PyOrchClearanceEnforcer> PyClass<orchestration::PyOrchClearanceEnforcer>::define() {
  using namespace orchestration;
  using namespace orchestration::accountability_ops;
  return ClassDef<PyOrchClearanceEnforcer>("OrchClearanceEnforcer", kEnforcerDoc)
      .constructor<&make_enforcer>()
      .text_signature("OrchClearanceEnforcer()")
      .method<&set_clearance>("set_clearance", "Set clearance for an agent (only raises, never lowers).",
                              {"agent_id", "level"})
      .method<&get_clearance>("get_clearance", "Get clearance for an agent.", {"agent_id"})
      .method<&check_access>("check_access", "Check if agent has sufficient clearance.", {"agent_id", "required"})
      .method<&agent_count>("agent_count", "Number of agents with clearance set.")
      .repr<&enforcer_repr>();
}

}  // namespace verided::py
