/*
 * Binds held actions and vacancies to Python. Manager functions parse the text they receive, call
 * the shared engine component and wrap what it returns as text or as a value object. A malformed
 * argument returns the parser's error before the engine is reached, while a refusal by the engine
 * becomes a runtime error with the engine's own wording. One id ties the hold calls together:
 * `hold` returns it as text, and `approve` or `reject` takes it back. On the vacancy side the
 * manager is only queried here; no function in these bindings adds an event to it.
 */
#include "bindings/python/orchestration/holds.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"

namespace verided::py::orchestration {

namespace gov = ::verided::pellix::agents::governance;

namespace holds_ops {
namespace {

constexpr const char kBypassDoc[] = "Manages the queue of held actions and bypass approvals/rejections.";
constexpr const char kHeldDoc[] = "An action that has been held pending human approval.";
constexpr const char kBypassRecordDoc[] = "A record of a bypass approval for a held action.";
constexpr const char kVacancyDoc[] = "Detects orphaned agents and records remediation actions.";
constexpr const char kVacancyEventDoc[] = "Record of an orphan detection and action taken.";
constexpr const char kOrphanDoc[] =
    "Reason an agent became orphaned.\n"
    "\n"
    "Variants: \"parent_terminated\", \"parent_failed\", \"parent_unreachable\".";
constexpr const char kActionDoc[] =
    "Remediation action taken for an orphaned agent.\n"
    "\n"
    "Variants: \"cascade_terminated\", \"reassigned\", \"frozen\".";

// ---- OrchBypassManager

PyOrchBypassManager make_bypass() { return {std::make_shared<gov::BypassManager>()}; }

// `self` is const because only the handle is fixed; the manager behind it does change. Both the
// agent id and the timeout are parsed before the engine call, so a bad value in either queues
// nothing. The id is checked first, so its error is the one reported when both are bad.
std::expected<std::string, ErrorValue> hold(const PyOrchBypassManager& self, std::string agent_id,
                                            std::string action_description, AmountArg timeout_secs) {
  auto agent = uuid_arg(agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  auto timeout = duration_arg("timeout_secs", timeout_secs);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  // The id returned here is the one `approve` and `reject` expect as `held_id`, not the agent's
  // id.
  return uuid_text(self.manager->hold(*agent, std::move(action_description), *timeout));
}

// Two kinds of failure reach Python: text that is not a UUID gives the parser's error, and a
// well-formed id the manager refuses gives a runtime error.
std::expected<PyOrchBypassRecord, ErrorValue> approve(const PyOrchBypassManager& self, std::string held_id,
                                                      std::string approved_by, std::string justification) {
  auto id = uuid_arg(held_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto approved = self.manager->approve(*id, approved_by, std::move(justification));
  if (!approved) return std::unexpected(runtime_error(approved.error().to_string()));
  // The record is moved into a value of its own, so the Python object keeps no link to the
  // manager.
  return PyOrchBypassRecord{std::move(*approved)};
}

// Follows the same steps as `approve`, but success carries no value: the caller gets no record of
// the rejection, only the absence of an error.
std::expected<void, ErrorValue> reject(const PyOrchBypassManager& self, std::string held_id, std::string rejected_by,
                                       std::string reason) {
  auto id = uuid_arg(held_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto rejected = self.manager->reject(*id, std::move(rejected_by), std::move(reason));
  if (!rejected) return std::unexpected(runtime_error(rejected.error().to_string()));
  return {};
}

// Python gets a snapshot of the queue. The wrappers are filled by moving out of the local vector,
// not out of the manager, so listing the holds does not empty the queue. A hold settled later
// stays in a list fetched earlier.
std::vector<PyOrchHeldAction> pending_holds(const PyOrchBypassManager& self) {
  std::vector<gov::HeldAction> pending = self.manager->pending_holds();
  std::vector<PyOrchHeldAction> out;
  out.reserve(pending.size());
  for (auto& h : pending) out.push_back({std::move(h)});
  return out;
}

std::uint64_t pending_count(const PyOrchBypassManager& self) { return self.manager->pending_count(); }
std::uint64_t approved_count(const PyOrchBypassManager& self) { return self.manager->approved_count(); }
std::uint64_t rejected_count(const PyOrchBypassManager& self) { return self.manager->rejected_count(); }
// The three counts come from three separate calls, not from one locked snapshot. If an action is
// approved from another thread between the first two, the text may show it as pending=1 and
// approved=1 at once, so use it for display and not for accounting.
std::string bypass_repr(const PyOrchBypassManager& self) {
  return fmt::format("OrchBypassManager(pending={}, approved={}, rejected={})", self.manager->pending_count(),
                     self.manager->approved_count(), self.manager->rejected_count());
}

// ---- OrchHeldAction

std::string held_id(const PyOrchHeldAction& h) { return uuid_text(h.held.id); }
std::string held_agent(const PyOrchHeldAction& h) { return uuid_text(h.held.agent_id); }
std::string held_description(const PyOrchHeldAction& h) { return h.held.action_description; }
std::string held_at(const PyOrchHeldAction& h) { return time_text(h.held.held_at); }
// A hold without a timeout reads as None and not as zero, so Python can tell "no limit stored"
// from a limit of no length.
std::optional<double> held_timeout(const PyOrchHeldAction& h) {
  if (!h.held.timeout) return std::nullopt;
  return duration_seconds(*h.held.timeout);
}
// Shows the two ids and leaves out the description, which is free text of any length and has its
// own getter.
std::string held_repr(const PyOrchHeldAction& h) {
  return fmt::format("OrchHeldAction(id={}, agent={})", uuid_text(h.held.id), uuid_text(h.held.agent_id));
}

// ---- OrchBypassRecord

std::string bypass_held_id(const PyOrchBypassRecord& r) { return uuid_text(r.record.held_action_id); }
std::string bypass_approved_by(const PyOrchBypassRecord& r) { return r.record.approved_by; }
std::string bypass_justification(const PyOrchBypassRecord& r) { return r.record.justification; }
std::string bypass_approved_at(const PyOrchBypassRecord& r) { return time_text(r.record.approved_at); }
// The approver's name is placed between quotes as supplied, without escaping, so the text is for
// reading and not for parsing.
std::string bypass_record_repr(const PyOrchBypassRecord& r) {
  return fmt::format("OrchBypassRecord(held={}, by='{}')", uuid_text(r.record.held_action_id), r.record.approved_by);
}

// ---- OrchVacancyManager

PyOrchVacancyManager make_vacancy() { return {std::make_shared<gov::VacancyManager>()}; }

// A malformed id is an error and not `False`, so `False` keeps one meaning: the manager does not
// know this agent as an orphan.
std::expected<bool, ErrorValue> is_known_orphan(const PyOrchVacancyManager& self, std::string agent_id) {
  auto id = uuid_arg(agent_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return self.manager->is_known_orphan(*id);
}

// Works like `pending_holds`: the elements are moved out of a local list, and the manager keeps
// its own events. Events recorded later do not appear in a list already returned.
std::vector<PyOrchVacancyEvent> vacancy_events(const PyOrchVacancyManager& self) {
  std::vector<gov::VacancyEvent> events = self.manager->events();
  std::vector<PyOrchVacancyEvent> out;
  out.reserve(events.size());
  for (auto& e : events) out.push_back({std::move(e)});
  return out;
}

// The count is the size of the list that `events()` hands over, so the cost of this text grows
// with the number of recorded events.
std::string vacancy_repr(const PyOrchVacancyManager& self) {
  return fmt::format("OrchVacancyManager(events={})", self.manager->events().size());
}

// ---- OrchVacancyEvent

std::string vacancy_event_id(const PyOrchVacancyEvent& e) { return uuid_text(e.event.id); }
std::string vacancy_event_timestamp(const PyOrchVacancyEvent& e) { return time_text(e.event.timestamp); }
std::string vacancy_event_orphan(const PyOrchVacancyEvent& e) { return uuid_text(e.event.orphaned_agent_id); }
// The result is optional, unlike the event's other ids, so Python code must be ready for None
// here.
std::optional<std::string> vacancy_event_parent(const PyOrchVacancyEvent& e) { return uuid_text(e.event.parent_id); }
std::string vacancy_event_repr(const PyOrchVacancyEvent& e) {
  return fmt::format("OrchVacancyEvent(orphan={})", uuid_text(e.event.orphaned_agent_id));
}

// ---- OrchOrphanType

std::expected<PyOrchOrphanType, ErrorValue> make_orphan_type(std::string variant) {
  // Walks the enum by number instead of keeping a second table of names. This needs enumerators
  // that run from 0 without gaps and `ParentUnreachable` as the last; one added after it would not
  // be found until this bound is moved.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(gov::OrphanType::ParentUnreachable); ++i) {
    const auto type = static_cast<gov::OrphanType>(i);
    // The comparison is exact, unlike the lower-casing that conversation roles get, so a variant
    // in another letter case is refused.
    if (gov::wire_name(type) == variant) return PyOrchOrphanType{type};
  }
  return std::unexpected(value_error(fmt::format("unknown orphan type: '{}'", variant)));
}

std::string orphan_name(const PyOrchOrphanType& t) { return std::string(gov::wire_name(t.type)); }
std::string orphan_repr(const PyOrchOrphanType& t) { return fmt::format("OrchOrphanType('{}')", gov::wire_name(t.type)); }

// ---- OrchVacancyAction

std::expected<PyOrchVacancyAction, ErrorValue> make_action(std::string variant, std::optional<std::string> detail) {
  // These two variants return before `detail` is looked at, so a detail passed with them is
  // ignored, even if it is not a UUID.
  if (variant == "cascade_terminated") return PyOrchVacancyAction{gov::VacancyAction::cascade_terminated()};
  if (variant == "frozen") return PyOrchVacancyAction{gov::VacancyAction::frozen()};
  // Unknown variants are refused before the detail is checked, so the error names the real
  // problem: `OrchVacancyAction("moved")` reports an unknown action and not a missing detail.
  if (variant != "reassigned") return std::unexpected(value_error(fmt::format("unknown vacancy action: '{}'", variant)));
  // Only an absent detail is caught here. An empty string counts as present and goes on to
  // `uuid_arg` like any other text.
  if (!detail) return std::unexpected(value_error("'reassigned' requires a new_parent UUID string as detail"));
  auto parent = uuid_arg(*detail);
  if (!parent) return std::unexpected(std::move(parent.error()));
  return PyOrchVacancyAction{gov::VacancyAction::reassigned(*parent)};
}

// Gives the bare variant name; for "reassigned" the new parent stays inside the action and is not
// part of this text or of the repr.
std::string action_variant(const PyOrchVacancyAction& a) { return std::string(a.action.wire_name()); }
std::string action_repr(const PyOrchVacancyAction& a) {
  return fmt::format("OrchVacancyAction('{}')", a.action.wire_name());
}

}  // namespace
}  // namespace holds_ops

}  // namespace verided::py::orchestration

namespace verided::py {

// The names in braces are the Python argument names, matched by position to the C++ parameters
// after `self`. Reordering the parameters of `hold`, `approve` or `reject` means reordering these
// lists too; in the latter two all three are strings, so the compiler would not notice.
ClassDef<orchestration::PyOrchBypassManager> PyClass<orchestration::PyOrchBypassManager>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchBypassManager>("OrchBypassManager", kBypassDoc)
      .constructor<&make_bypass>()
      .text_signature("OrchBypassManager()")
      .method<&hold>("hold", "Place an action on hold. Returns the held action UUID.",
                     {"agent_id", "action_description", "timeout_secs"})
      .method<&approve>("approve", "Approve a held action.", {"held_id", "approved_by", "justification"})
      .method<&reject>("reject", "Reject a held action.", {"held_id", "rejected_by", "reason"})
      .method<&pending_holds>("pending_holds", "Currently pending held actions.")
      .method<&pending_count>("pending_count", "")
      .method<&approved_count>("approved_count", "")
      .method<&rejected_count>("rejected_count", "")
      .repr<&bypass_repr>();
}

// No constructor is registered: in these bindings the objects come from `pending_holds`.
ClassDef<orchestration::PyOrchHeldAction> PyClass<orchestration::PyOrchHeldAction>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchHeldAction>("OrchHeldAction", kHeldDoc)
      .getter<&held_id>("id")
      .getter<&held_agent>("agent_id")
      .getter<&held_description>("action_description")
      .getter<&held_at>("held_at")
      .getter<&held_timeout>("timeout_secs")
      .repr<&held_repr>();
}

// Has no constructor either; a record is what a successful `approve` returns.
ClassDef<orchestration::PyOrchBypassRecord> PyClass<orchestration::PyOrchBypassRecord>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchBypassRecord>("OrchBypassRecord", kBypassRecordDoc)
      .getter<&bypass_held_id>("held_action_id")
      .getter<&bypass_approved_by>("approved_by")
      .getter<&bypass_justification>("justification")
      .getter<&bypass_approved_at>("approved_at")
      .repr<&bypass_record_repr>();
}

// The constructor takes no arguments and makes a fresh engine component, so two managers built in
// Python share no events.
ClassDef<orchestration::PyOrchVacancyManager> PyClass<orchestration::PyOrchVacancyManager>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchVacancyManager>("OrchVacancyManager", kVacancyDoc)
      .constructor<&make_vacancy>()
      .text_signature("OrchVacancyManager()")
      .method<&is_known_orphan>("is_known_orphan", "Check if an agent is a known orphan.", {"agent_id"})
      .method<&vacancy_events>("events", "Get all vacancy events.")
      .repr<&vacancy_repr>();
}

// These objects come from the vacancy manager's `events`, and Python has no constructor for them.
ClassDef<orchestration::PyOrchVacancyEvent> PyClass<orchestration::PyOrchVacancyEvent>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchVacancyEvent>("OrchVacancyEvent", kVacancyEventDoc)
      .getter<&vacancy_event_id>("id")
      .getter<&vacancy_event_timestamp>("timestamp")
      .getter<&vacancy_event_orphan>("orphaned_agent_id")
      .getter<&vacancy_event_parent>("parent_id")
      .repr<&vacancy_event_repr>();
}

// The accepted texts are listed in `kOrphanDoc` by hand, while `make_orphan_type` asks the engine
// for them; a new variant needs the doc changed as well.
ClassDef<orchestration::PyOrchOrphanType> PyClass<orchestration::PyOrchOrphanType>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchOrphanType>("OrchOrphanType", kOrphanDoc)
      .constructor<&make_orphan_type>({"variant"})
      .text_signature("OrchOrphanType(variant)")
      .getter<&orphan_name>("name")
      .repr<&orphan_repr>();
}

// `detail` may be omitted as far as the signature goes; the rule that "reassigned" needs it is
// enforced in `make_action`, when the object is built.
ClassDef<orchestration::PyOrchVacancyAction> PyClass<orchestration::PyOrchVacancyAction>::define() {
  using namespace orchestration;
  using namespace orchestration::holds_ops;
  return ClassDef<PyOrchVacancyAction>("OrchVacancyAction", kActionDoc)
      .constructor<&make_action>({"variant", arg("detail", none)})
      .text_signature("OrchVacancyAction(variant, detail=None)")
      .getter<&action_variant>("variant")
      .repr<&action_repr>();
}

}  // namespace verided::py
