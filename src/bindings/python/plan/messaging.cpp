/*
 * Exposes the messages agents exchange, with their priority and escalation severity, as Python
 * classes. The static factories on MessageEnvelope fill one payload type and join it to a parsed
 * sender and recipient id; most go through envelope_between(), while completion does these steps
 * itself because it also converts a Python object. A finished envelope can then be given a
 * correlation id and a time to live in place, queried, or carried as JSON. Priority and severity
 * are small values made by one factory per level and compared by content.
 */
#include "bindings/python/plan/messaging.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "bindings/python/plan/agent.hpp"
#include "bindings/python/plan/arguments.hpp"
#include "bindings/python/plan/state.hpp"

namespace verided::py::plan {

namespace l3 = ::verided::pellix::l3;

namespace {

// Carries no signature line because the class has no constructor; envelopes come from the
// factories or from_json().
constexpr const char kMessageEnvelopeDoc[] =
    "Transport wrapper for L3 inter-agent messages.\n"
    "\n"
    "Carries routing metadata (sender, recipient, correlation) and a typed payload.\n"
    "\n"
    "Example::\n"
    "\n"
    "    status = MessageEnvelope.status(parent_id, child_id, \"analyzing\", 40.0)\n"
    "    done = MessageEnvelope.completion(child_id, parent_id, {\"summary\": \"ok\"}, True)";
constexpr const char kPriorityDoc[] =
    "Message execution priority.\n"
    "\n"
    "Variants: Low (0), Normal (1), High (2), Critical (3).\n"
    "\n"
    "Example::\n"
    "\n"
    "    Priority.high()\n"
    "    Priority.critical().value  # 3";
constexpr const char kEscalationSeverityDoc[] =
    "Escalation severity levels.\n"
    "\n"
    "Variants: Blocked, Warning, BudgetAlert, Critical.\n"
    "\n"
    "Example::\n"
    "\n"
    "    EscalationSeverity.warning()\n"
    "    EscalationSeverity.budget_alert()";

// A new envelope between the two parsed ids; the sender's fault is the one reported.
std::expected<PyMessageEnvelope, ErrorValue> envelope_between(std::string_view from_id, std::string_view to_id,
                                                              l3::MessagePayload payload) {
  // The texts are views into strings owned by the calling factory. They are parsed here, before
  // that factory returns, and the envelope receives the parsed ids, so no view outlives its text.
  auto from = uuid_arg(from_id);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = uuid_arg(to_id);
  if (!to) return std::unexpected(std::move(to.error()));
  // Reached when both ids are valid, so a factory that fails on an id creates no envelope.
  return PyMessageEnvelope{l3::MessageEnvelope::create(*from, *to, std::move(payload))};
}

// The optional priority belongs to the delegation payload; no other factory here accepts one.
std::expected<PyMessageEnvelope, ErrorValue> message_delegation(std::string from_id, std::string to_id,
                                                        std::string task_description,
                                                        std::optional<PyPriority> priority) {
  l3::DelegationPayload payload;
  payload.task_description = std::move(task_description);
  // An omitted priority is written as Normal, so the payload holds a definite level and does not
  // record that the caller left it out.
  payload.priority = priority ? priority->priority : l3::Priority::Normal;
  return envelope_between(from_id, to_id, l3::MessagePayload{std::move(payload)});
}

// Progress and resource usage are independent and may both be missing. A missing progress stays
// empty and does not turn into 0, so "unknown" remains distinct from "not started".
std::expected<PyMessageEnvelope, ErrorValue> message_status(std::string from_id, std::string to_id, std::string phase,
                                                    std::optional<double> progress_pct,
                                                    std::optional<PyResourceSnapshot> resource_usage) {
  l3::StatusPayload payload;
  payload.progress_pct = progress_pct;
  payload.phase = std::move(phase);
  // Takes the native snapshot out of its Python wrapper; with None the payload field keeps its
  // initial state.
  if (resource_usage) payload.resource_usage = resource_usage->snapshot;
  return envelope_between(from_id, to_id, l3::MessagePayload{std::move(payload)});
}

// Serves both the question and the answer, told apart by is_response. With the defaults from
// define(), a call that gives just the ids and the text makes a blocking question.
std::expected<PyMessageEnvelope, ErrorValue> message_clarification(std::string from_id, std::string to_id,
                                                           std::string question, bool blocking, bool is_response,
                                                           std::optional<std::vector<std::string>> options) {
  l3::ClarificationPayload payload;
  payload.question = std::move(question);
  // Keeps None and an empty list apart: None leaves the options absent, while [] stores a list
  // with no entries.
  payload.options = std::move(options);
  payload.blocking = blocking;
  payload.is_response = is_response;
  return envelope_between(from_id, to_id, l3::MessagePayload{std::move(payload)});
}

// Does not use envelope_between(), because the result has to be converted after the ids are
// checked. Building the payload first, as the other factories do, would report an unconvertible
// result ahead of a bad id.
std::expected<PyMessageEnvelope, ErrorValue> message_completion(std::string from_id, std::string to_id, PyRef result,
                                                        bool success,
                                                        std::optional<PyResourceSnapshot> resource_consumed,
                                                        std::optional<std::string> error_detail) {
  auto from = uuid_arg(from_id);
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = uuid_arg(to_id);
  if (!to) return std::unexpected(std::move(to.error()));
  auto value = py_to_json_value(result.get());
  // The conversion reports its failure through a pending Python exception, which is passed on here
  // unchanged.
  if (!value) return std::unexpected(pending_error());
  l3::CompletionPayload payload;
  payload.result = std::move(*value);
  if (resource_consumed) payload.resource_consumed = resource_consumed->snapshot;
  // The success flag and error_detail are stored as given; this function does not check one
  // against the other, so a detail may accompany either outcome.
  payload.success = success;
  payload.error_detail = std::move(error_detail);
  return PyMessageEnvelope{l3::MessageEnvelope::create(*from, *to, l3::MessagePayload{std::move(payload)})};
}

// Severity has no default and must be chosen by the caller, while a missing suggested action stays
// empty in the payload.
std::expected<PyMessageEnvelope, ErrorValue> message_escalation(std::string from_id, std::string to_id,
                                                        PyEscalationSeverity severity, std::string problem_description,
                                                        std::optional<std::string> suggested_action) {
  l3::EscalationPayload payload;
  payload.severity = severity.severity;
  payload.problem_description = std::move(problem_description);
  payload.suggested_action = std::move(suggested_action);
  return envelope_between(from_id, to_id, l3::MessagePayload{std::move(payload)});
}

std::expected<PyMessageEnvelope, ErrorValue> message_termination_notice(std::string from_id, std::string to_id,
                                                                std::string reason) {
  // A system payload wraps one of its own notice types, so the reason is put in a
  // TerminationNotice first and that in the general message payload. It is the one system notice
  // these factories build.
  l3::SystemPayload payload{l3::SystemPayload::TerminationNotice{std::move(reason)}};
  return envelope_between(from_id, to_id, l3::MessagePayload{std::move(payload)});
}

std::string envelope_message_id(const PyMessageEnvelope& self) { return self.envelope.message_id.to_string(); }
std::string envelope_from_id(const PyMessageEnvelope& self) { return self.envelope.from.to_string(); }
std::string envelope_to_id(const PyMessageEnvelope& self) { return self.envelope.to.to_string(); }
// Returns an empty optional when no correlation id is set, so a missing id is not confused with an
// empty text.
std::optional<std::string> envelope_correlation_id(const PyMessageEnvelope& self) {
  if (!self.envelope.correlation_id) return std::nullopt;
  return self.envelope.correlation_id->to_string();
}
std::string envelope_payload_type(const PyMessageEnvelope& self) { return std::string(self.envelope.payload_type()); }
// Asks the envelope and does not read a payload field, so the getter can be used on any message
// type, including those whose factory takes no priority.
PyPriority envelope_priority(const PyMessageEnvelope& self) { return PyPriority{self.envelope.priority()}; }

// Changes this envelope and returns no new one, despite the builder-like name, so calls cannot be
// chained. Malformed text returns before the change, leaving an earlier correlation id in place.
std::expected<void, ErrorValue> envelope_with_correlation(PyMessageEnvelope& self, std::string_view correlation_id) {
  auto id = uuid_arg(correlation_id);
  if (!id) return std::unexpected(std::move(id.error()));
  self.envelope.with_correlation_id(*id);
  return {};
}
// Like the correlation setter, this works in place. With 1.5 the stored time to live is
// 1,500,000,000 nanoseconds; a refused value leaves the previous one untouched. A second call
// replaces the first and does not add to it.
std::expected<void, ErrorValue> envelope_with_ttl(PyMessageEnvelope& self, AmountArg secs) {
  auto ttl = seconds_to_duration("secs", secs);
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  self.envelope.ttl = *ttl;
  return {};
}
// Evaluated anew on each call, so the answer for one envelope can change from False to True as
// time passes.
bool envelope_is_expired(const PyMessageEnvelope& self) { return self.envelope.is_expired(); }
std::string envelope_to_json(const PyMessageEnvelope& self) { return self.envelope.to_json(); }
// Rebuilds an envelope from its text without going through the factories, so their argument checks
// do not run; what is acceptable is decided by the native reader, whose failure becomes a read
// error.
std::expected<PyMessageEnvelope, ErrorValue> envelope_from_json(std::string_view s) {
  auto envelope = l3::MessageEnvelope::from_json(s);
  if (!envelope) return std::unexpected(read_error(envelope.error()));
  return PyMessageEnvelope{std::move(*envelope)};
}
// Built from the getters above, so ids and type print exactly as Python sees them through the
// properties. The payload's content is left out.
std::string envelope_repr(const PyMessageEnvelope& self) {
  return fmt::format("MessageEnvelope(id={}, type={}, from={}, to={})", envelope_message_id(self), envelope_payload_type(self),
                     envelope_from_id(self), envelope_to_id(self));
}

// The level is a template parameter because static_method takes the function itself as a template
// argument. Each instantiation is a separate function without parameters, which gives low(),
// normal() and the others their own entry.
template <l3::Priority P>
PyPriority priority_of() {
  return PyPriority{P};
}
// Exposes the enumerator's number, documented to Python as 0 to 3. Renumbering the native enum
// would change this value and also the index used by priority_str.
std::uint64_t priority_value(const PyPriority& self) { return static_cast<std::uint64_t>(self.priority); }
// Looks the name up by enum value, so the table must follow the enumerators' order. For a level
// named "High", str() gives "High" and repr() gives "Priority.High", whereas the factory is
// spelled Priority.high().
std::string priority_str(const PyPriority& self) {
  return std::string(l3::kPriorityNames[static_cast<std::size_t>(self.priority)]);
}
std::string priority_repr(const PyPriority& self) { return "Priority." + priority_str(self); }
// Needed because a factory call makes a new object: without it, Python would compare identities,
// and Priority.high() == Priority.high() would be False.
bool priority_eq(const PyPriority& a, const PyPriority& b) { return a.priority == b.priority; }

// Follows the same pattern as priority_of: one instantiation per severity, so that each can be
// registered as a static method without arguments.
template <l3::EscalationSeverity S>
PyEscalationSeverity severity_of() {
  return PyEscalationSeverity{S};
}
// The severity's value is the index into the name table; an enumerator added without a table entry
// at the same position would give a wrong name or read past the end.
std::string severity_str(const PyEscalationSeverity& self) {
  return std::string(l3::kSeverityNames[static_cast<std::size_t>(self.severity)]);
}
std::string severity_repr(const PyEscalationSeverity& self) { return "EscalationSeverity." + severity_str(self); }
// Compares the severities held and not the Python objects, so values from separate factory calls
// are equal when their level is the same. No ordering is defined.
bool severity_eq(const PyEscalationSeverity& a, const PyEscalationSeverity& b) { return a.severity == b.severity; }

}  // namespace

}  // namespace verided::py::plan

namespace verided::py {

ClassDef<plan::PyMessageEnvelope> PyClass<plan::PyMessageEnvelope>::define() {
  using namespace plan;
  // Keyword names are bound by position to the factory's parameters, so both lists must change
  // together. Optional arguments default to none and arrive as empty optionals; blocking and
  // is_response have real defaults instead.
  return ClassDef<PyMessageEnvelope>("MessageEnvelope", kMessageEnvelopeDoc)
      .static_method<&message_delegation>("delegation", "Creates a Delegation message.",
                                  {"from_id", "to_id", "task_description", arg("priority", none)})
      .static_method<&message_status>("status", "Creates a Status message.",
                              {"from_id", "to_id", "phase", arg("progress_pct", none), arg("resource_usage", none)})
      .static_method<&message_clarification>("clarification", "Creates a Clarification message (question or response).",
                                     {"from_id", "to_id", "question", arg("blocking", true),
                                      arg("is_response", false), arg("options", none)})
      .static_method<&message_completion>("completion", "Creates a Completion message.",
                                  {"from_id", "to_id", "result", "success", arg("resource_consumed", none),
                                   arg("error_detail", none)})
      .static_method<&message_escalation>("escalation", "Creates an Escalation message.",
                                  {"from_id", "to_id", "severity", "problem_description",
                                   arg("suggested_action", none)})
      .static_method<&message_termination_notice>("termination_notice", "Creates a System TerminationNotice message.",
                                          {"from_id", "to_id", "reason"})
      .getter<&envelope_message_id>("message_id", "The globally unique message ID.")
      .getter<&envelope_from_id>("from_id", "The sender's instance ID.")
      .getter<&envelope_to_id>("to_id", "The recipient's instance ID.")
      .getter<&envelope_correlation_id>("correlation_id", "The correlation ID, if any.")
      .getter<&envelope_payload_type>("payload_type", "The payload type label (\"Delegation\", \"Status\", \"Clarification\", etc.).")
      .getter<&envelope_priority>("priority", "The message priority.")
      .method<&envelope_with_correlation>("with_correlation_id", "Sets the correlation ID.", {"correlation_id"})
      .method<&envelope_with_ttl>("with_ttl_secs",
                              "Sets the TTL in seconds. Raises ValueError when `secs` is not representable as a "
                              "duration (negative, NaN, infinite or too large).",
                              {"secs"})
      .method<&envelope_is_expired>("is_expired", "Returns True if the message has expired based on current time.")
      .method<&envelope_to_json>("to_json", "Serializes to a JSON string.")
      .static_method<&envelope_from_json>("from_json", "Deserializes from a JSON string.", {"s"})
      .repr<&envelope_repr>();
}

ClassDef<plan::PyPriority> PyClass<plan::PyPriority>::define() {
  using namespace plan;
  using P = ::verided::pellix::l3::Priority;
  // Both repr and str are registered, so a level prints with its class prefix in a debugger or
  // list and as the bare name in formatted text. The numbers in the help texts are written by hand
  // and must agree with the enum.
  return ClassDef<PyPriority>("Priority", kPriorityDoc)
      .static_method<&priority_of<P::Low>>("low", "Low priority (0).")
      .static_method<&priority_of<P::Normal>>("normal", "Normal priority (1).")
      .static_method<&priority_of<P::High>>("high", "High priority (2).")
      .static_method<&priority_of<P::Critical>>("critical", "Critical priority (3).")
      .getter<&priority_value>("value", "The numeric value (0-3).")
      .repr<&priority_repr>()
      .str<&priority_str>()
      .equality<&priority_eq>();
}

ClassDef<plan::PyEscalationSeverity> PyClass<plan::PyEscalationSeverity>::define() {
  using namespace plan;
  using S = ::verided::pellix::l3::EscalationSeverity;
  // Unlike Priority, this class offers no numeric value; Python code tells severities apart by
  // equality or by their str() name.
  return ClassDef<PyEscalationSeverity>("EscalationSeverity", kEscalationSeverityDoc)
      .static_method<&severity_of<S::Blocked>>("blocked", "Blocked: the agent cannot proceed.")
      .static_method<&severity_of<S::Warning>>("warning", "Warning: the agent can proceed with care.")
      .static_method<&severity_of<S::BudgetAlert>>("budget_alert", "BudgetAlert: a budget threshold was reached.")
      .static_method<&severity_of<S::Critical>>("critical", "Critical: immediate attention is needed.")
      .repr<&severity_repr>()
      .str<&severity_str>()
      .equality<&severity_eq>();
}

}  // namespace verided::py
