/*
 * Gives Python value classes for the messages that parent and child agents exchange, and for the
 * enumerations inside them. Constructors take enumeration values as text and run them through one
 * shared parser, so a bad name is refused before a message is built, while the getters hand the
 * same value back as an enumeration object. Delegation, clarification and escalation messages also
 * go to and from JSON through their native types, and read failures become value errors in one
 * place. Each object holds its own native value, and the functions share nothing but constant
 * tables.
 */
#include "bindings/python/orchestration/coordination.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/orchestration/arg_forms.hpp"
#include "core/case_mapping.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace coordination_ops {
namespace {

// Index i stands for the enumerator with value i, both in parsing and in printing, so the order
// has to follow agents::DelegationPriority. Entries must be lower case, because the parser
// compares them with lower-cased input and would never match a capital.
constexpr std::array<std::string_view, 4> kPriorityTexts{"low", "normal", "high", "critical"};
// The same index rule applies to agents::EscalationSeverity. Exchanging two entries would still
// compile, but would silently turn one severity into another.
constexpr std::array<std::string_view, 4> kSeverityTexts{"low", "medium", "high", "critical"};
// The two-word action is matched with its underscore; "escalate further" with a space is refused.
constexpr std::array<std::string_view, 4> kActionTexts{"retry", "recompose", "escalate_further", "abandon"};
// The variants' own names, as the escalation message shows them.
constexpr std::array<std::string_view, 4> kSeverityDebugNames{"Low", "Medium", "High", "Critical"};
// Has to stay parallel to kActionTexts, since the same enumerator indexes both: escalate_further
// and EscalateFurther each sit at index 2. These names are for output and are not consulted when
// parsing.
constexpr std::array<std::string_view, 4> kActionDebugNames{"Retry", "Recompose", "EscalateFurther", "Abandon"};

constexpr const char kPriorityDoc[] =
    "Priority level for delegation.\n"
    "\n"
    "Values: ``\"low\"``, ``\"normal\"``, ``\"high\"``, ``\"critical\"``.";
constexpr const char kActionDoc[] =
    "Escalation action enum.\n"
    "\n"
    "Values: ``\"retry\"``, ``\"recompose\"``, ``\"escalate_further\"``, ``\"abandon\"``.";
constexpr const char kSeverityDoc[] = "Severity levels for escalation: Low, Medium, High, Critical.";
constexpr const char kDelegationDoc[] = "A delegation message from parent to child.";
constexpr const char kResultDoc[] = "A delegation result from child to parent.";
constexpr const char kClarificationDoc[] = "A clarification question/answer between agents.";
constexpr const char kEscalationDoc[] = "An escalation message from child to parent.";

// The one name parser of the three enumerations: full Unicode lower-casing, then an exact
// match; the refusal quotes the caller's text as given.
template <class E, std::size_t N>
std::expected<E, ErrorValue> coordination_enum_arg(std::string_view text, const std::array<std::string_view, N>& names,
                                                   std::string_view kind) {
  // Only the case is evened out. "HIGH" becomes "high" and matches, but " high" keeps its leading
  // space and is refused.
  const std::string lowered = core::case_mapping::lower_case(text);
  for (std::size_t i = 0; i < N; ++i) {
    // The table position is the enumerator value: "high" is found at index 2 of kPriorityTexts and
    // becomes the DelegationPriority whose value is 2.
    if (names[i] == lowered) return static_cast<E>(i);
  }
  // Empty text ends up here too, since no table has an empty entry. "Urgent" given as a priority
  // is reported as: unknown delegation priority: 'Urgent'.
  return std::unexpected(value_error(fmt::format("unknown {}: '{}'", kind, text)));
}

// The reverse of the parser: the enumerator's value picks the text. The index is not checked, so
// each enumerator of E needs an entry, and a new one has to be added to its tables at the same
// time. The returned view points at constant text and stays valid after the call.
template <class E, std::size_t N>
std::string_view coordination_text(E value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

// Puts one prefix on the read errors of the three message types that have from_json, so callers
// see the same wording for each.
ErrorValue coordination_json_error(const core::json::Error& e) { return value_error("JSON error: " + e.to_string()); }

// The common body of the from_json functions. Native does the reading and Py is the wrapper around
// it; the moved value initialises the wrapper's first member, so this fits wrappers that hold just
// their native value. Neither type can be deduced from the arguments, so callers name both.
template <class Py, class Native>
std::expected<Py, ErrorValue> coordination_from_json(std::string_view json) {
  auto read = Native::from_json(json);
  if (!read) return std::unexpected(coordination_json_error(read.error()));
  return Py{std::move(*read)};
}

// ---- enumerations
std::expected<PyOrchDelegationPriority, ErrorValue> make_priority(std::string name) {
  // The enumeration type is spelled out because it appears only in the parser's return type and
  // cannot be deduced; the table's size can.
  auto v = coordination_enum_arg<agents::DelegationPriority>(name, kPriorityTexts, "delegation priority");
  if (!v) return std::unexpected(std::move(v.error()));
  return PyOrchDelegationPriority{*v};
}
// Registered both as the name property and as str(), so for a priority the two always agree.
std::string priority_name(const PyOrchDelegationPriority& p) {
  return std::string(coordination_text(p.value, kPriorityTexts));
}
// The quoted text is one the constructor accepts, so the printed form, such as
// OrchDelegationPriority('high'), can be used to make an equal value.
std::string priority_repr(const PyOrchDelegationPriority& p) {
  return fmt::format("OrchDelegationPriority('{}')", coordination_text(p.value, kPriorityTexts));
}

// The argument is called variant, in C++ and in the Python signature alike, while the other two
// enumerations call theirs name.
std::expected<PyOrchEscalationSeverity, ErrorValue> make_severity(std::string variant) {
  auto v = coordination_enum_arg<agents::EscalationSeverity>(variant, kSeverityTexts, "escalation severity");
  if (!v) return std::unexpected(std::move(v.error()));
  return PyOrchEscalationSeverity{*v};
}
std::string severity_name(const PyOrchEscalationSeverity& s) {
  return std::string(coordination_text(s.value, kSeverityTexts));
}
// Shows the lower-case text, whereas the repr of a whole escalation message shows the capitalised
// name of the same severity.
std::string severity_repr(const PyOrchEscalationSeverity& s) {
  return fmt::format("OrchEscalationSeverity('{}')", coordination_text(s.value, kSeverityTexts));
}

std::expected<PyOrchEscalationAction, ErrorValue> make_action(std::string name) {
  auto v = coordination_enum_arg<agents::EscalationAction>(name, kActionTexts, "escalation action");
  if (!v) return std::unexpected(std::move(v.error()));
  return PyOrchEscalationAction{*v};
}
// Gives the lower-case spelling the constructor accepts; str() goes through action_str and differs
// from this.
std::string action_name(const PyOrchEscalationAction& a) { return std::string(coordination_text(a.value, kActionTexts)); }
// The upper-case form is the action's name in the escalation message's JSON.
std::string action_str(const PyOrchEscalationAction& a) { return std::string(agents::enum_name(a.value)); }
std::string action_repr(const PyOrchEscalationAction& a) {
  return fmt::format("OrchEscalationAction('{}')", coordination_text(a.value, kActionTexts));
}

// ---- delegation
std::expected<PyOrchDelegationMessage, ErrorValue> make_delegation(std::string task_description,
                                                                   std::vector<std::string> context_keys,
                                                                   std::string priority,
                                                                   std::optional<std::string> deadline) {
  // Parsed before anything is moved, so a refused priority returns without a message having been
  // started.
  auto p = coordination_enum_arg<agents::DelegationPriority>(priority, kPriorityTexts, "delegation priority");
  if (!p) return std::unexpected(std::move(p.error()));
  // The native message is filled by position, so this order has to be that of its fields. The
  // deadline is kept as the text it came in; no date format is checked here.
  return PyOrchDelegationMessage{{std::move(task_description), std::move(context_keys), *p, std::move(deadline)}};
}
std::string delegation_task(const PyOrchDelegationMessage& m) { return m.message.task_description; }
std::vector<std::string> delegation_keys(const PyOrchDelegationMessage& m) { return m.message.context_keys; }
// Goes in as text but comes out as an OrchDelegationPriority, so Python code comparing it with a
// string should read its name first.
PyOrchDelegationPriority delegation_priority(const PyOrchDelegationMessage& m) { return {m.message.priority}; }
std::optional<std::string> delegation_deadline(const PyOrchDelegationMessage& m) { return m.message.deadline; }
std::string delegation_to_json(const PyOrchDelegationMessage& m) { return m.message.to_json(); }
std::expected<PyOrchDelegationMessage, ErrorValue> delegation_from_json(std::string json) {
  // The reader gets a view of the json parameter, which lives until this function returns.
  return coordination_from_json<PyOrchDelegationMessage, agents::DelegationMessage>(json);
}
std::string delegation_repr(const PyOrchDelegationMessage& m) {
  // The description is printed in full and without escaping, so the length of this text follows
  // the length of the task.
  return fmt::format("OrchDelegationMessage('{}', priority={})", m.message.task_description,
                     coordination_text(m.message.priority, kPriorityTexts));
}

std::expected<PyOrchDelegationResult, ErrorValue> make_result(bool success, std::string result_json,
                                                              std::optional<std::string> context_updates_json,
                                                              std::optional<std::string> error) {
  // The factory takes an optional view while the argument is an optional string, so the view is
  // set by hand. It points into context_updates_json, which therefore must not be moved from or
  // destroyed before the call below. An omitted argument stays empty, which is distinct from an
  // empty string.
  std::optional<std::string_view> updates;
  if (context_updates_json) updates = *context_updates_json;
  // Unlike the other message constructors, this one goes through a native factory that can refuse
  // its input. Its error is already text and is raised as a value error without the JSON prefix
  // used by from_json.
  auto made = agents::DelegationResult::make(success, result_json, updates, std::move(error));
  if (!made) return std::unexpected(value_error(std::move(made.error())));
  return PyOrchDelegationResult{std::move(*made)};
}
bool result_success(const PyOrchDelegationResult& r) { return r.result.success; }
// Read through a native accessor, where the neighbouring getters copy a field.
std::string result_json_text(const PyOrchDelegationResult& r) { return r.result.result_text(); }
std::optional<std::string> result_error(const PyOrchDelegationResult& r) { return r.result.error; }
std::string result_repr(const PyOrchDelegationResult& r) {
  // fmt on its own writes a bool as true or false, which is not Python's spelling, so the wording
  // is left to bool_text.
  return fmt::format("OrchDelegationResult(success={})", bool_text(r.result.success));
}

// ---- clarification
PyOrchClarificationMessage make_clarification(std::string content, bool blocking, bool is_response,
                                              std::optional<std::vector<std::string>> options) {
  // The native field order differs from the parameter order: options come second in the message
  // but last in the signature. The two flags are both bool, so exchanging them would compile and
  // swap their meaning.
  return {{std::move(content), std::move(options), blocking, is_response}};
}
std::string clarification_content(const PyOrchClarificationMessage& m) { return m.message.content; }
// None and an empty list stay distinct, because the optional is returned as it is stored.
std::optional<std::vector<std::string>> clarification_options(const PyOrchClarificationMessage& m) {
  return m.message.options;
}
bool clarification_blocking(const PyOrchClarificationMessage& m) { return m.message.blocking; }
bool clarification_is_response(const PyOrchClarificationMessage& m) { return m.message.is_response; }
std::string clarification_to_json(const PyOrchClarificationMessage& m) { return m.message.to_json(); }
std::expected<PyOrchClarificationMessage, ErrorValue> clarification_from_json(std::string json) {
  return coordination_from_json<PyOrchClarificationMessage, agents::ClarificationMessage>(json);
}
std::string clarification_repr(const PyOrchClarificationMessage& m) {
  // Shows the two flags alone; the content and the options have to be read through their getters.
  return fmt::format("OrchClarificationMessage(blocking={}, response={})", bool_text(m.message.blocking),
                     bool_text(m.message.is_response));
}

// ---- escalation
std::expected<PyOrchEscalationMessage, ErrorValue> make_escalation(std::string severity, std::string problem,
                                                                   std::vector<std::string> attempted_mitigations,
                                                                   std::string recommended_action,
                                                                   std::optional<std::string> detail) {
  // The severity is checked first, so when both names are bad the error mentions only the
  // severity. The strings are moved after both checks have passed.
  auto s = coordination_enum_arg<agents::EscalationSeverity>(severity, kSeverityTexts, "escalation severity");
  if (!s) return std::unexpected(std::move(s.error()));
  auto a = coordination_enum_arg<agents::EscalationAction>(recommended_action, kActionTexts, "escalation action");
  if (!a) return std::unexpected(std::move(a.error()));
  // Filled by position as well: severity, problem, mitigations, action, detail.
  return PyOrchEscalationMessage{{*s, std::move(problem), std::move(attempted_mitigations), *a, std::move(detail)}};
}
PyOrchEscalationSeverity escalation_severity(const PyOrchEscalationMessage& m) { return {m.message.severity}; }
std::string escalation_problem(const PyOrchEscalationMessage& m) { return m.message.problem; }
std::vector<std::string> escalation_mitigations(const PyOrchEscalationMessage& m) {
  return m.message.attempted_mitigations;
}
// Returns the enumeration object, whose name is the text the constructor took and whose str() is
// the form used in the message's JSON.
PyOrchEscalationAction escalation_action(const PyOrchEscalationMessage& m) { return {m.message.recommended_action}; }
std::optional<std::string> escalation_detail(const PyOrchEscalationMessage& m) { return m.message.detail; }
std::string escalation_to_json(const PyOrchEscalationMessage& m) { return m.message.to_json(); }
std::expected<PyOrchEscalationMessage, ErrorValue> escalation_from_json(std::string json) {
  return coordination_from_json<PyOrchEscalationMessage, agents::EscalationMessage>(json);
}
std::string escalation_repr(const PyOrchEscalationMessage& m) {
  // Indexes the capitalised tables, so a message made with "high" and "escalate_further" prints as
  // OrchEscalationMessage(severity=High, action=EscalateFurther).
  return fmt::format("OrchEscalationMessage(severity={}, action={})",
                     coordination_text(m.message.severity, kSeverityDebugNames),
                     coordination_text(m.message.recommended_action, kActionDebugNames));
}

}  // namespace
}  // namespace coordination_ops

}  // namespace verided::py::orchestration

namespace verided::py {


// The default is written twice, once as the value for the constructor and once in the displayed
// signature, and the two have to be kept equal. It also agrees with the Normal default of the
// wrapper struct.
ClassDef<orchestration::PyOrchDelegationPriority> PyClass<orchestration::PyOrchDelegationPriority>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchDelegationPriority>("OrchDelegationPriority", kPriorityDoc)
      .constructor<&make_priority>({arg("name", "normal")})
      .text_signature("OrchDelegationPriority(name=\"normal\")")
      .getter<&priority_name>("name")
      .str<&priority_name>()
      .repr<&priority_repr>();
}

// The variant has no default, so a severity is always stated by the caller. The text is read back
// under name, not under variant.
ClassDef<orchestration::PyOrchEscalationSeverity> PyClass<orchestration::PyOrchEscalationSeverity>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchEscalationSeverity>("OrchEscalationSeverity", kSeverityDoc)
      .constructor<&make_severity>({"variant"})
      .text_signature("OrchEscalationSeverity(variant)")
      .getter<&severity_name>("name")
      .repr<&severity_repr>();
}

// name and str() are bound to different functions here, so the result of str() should not be
// compared with the lower-case names in the class's doc text.
ClassDef<orchestration::PyOrchEscalationAction> PyClass<orchestration::PyOrchEscalationAction>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchEscalationAction>("OrchEscalationAction", kActionDoc)
      .constructor<&make_action>({"name"})
      .text_signature("OrchEscalationAction(name)")
      .getter<&action_name>("name")
      .str<&action_str>()
      .repr<&action_repr>();
}

// The default priority is text and passes through the same parser as a given one, so "normal" has
// to remain an entry of kPriorityTexts. from_json is static because it makes a new message instead
// of filling an existing one.
ClassDef<orchestration::PyOrchDelegationMessage> PyClass<orchestration::PyOrchDelegationMessage>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchDelegationMessage>("OrchDelegationMessage", kDelegationDoc)
      .constructor<&make_delegation>({"task_description", "context_keys", arg("priority", "normal"),
                                      arg("deadline", none)})
      .text_signature("OrchDelegationMessage(task_description, context_keys, priority=\"normal\", deadline=None)")
      .getter<&delegation_task>("task_description")
      .getter<&delegation_keys>("context_keys")
      .getter<&delegation_priority>("priority")
      .getter<&delegation_deadline>("deadline")
      .method<&delegation_to_json>("to_json", "")
      .static_method<&delegation_from_json>("from_json", "", {"json"})
      .repr<&delegation_repr>();
}

// result_json is required even for a failed delegation, since only the context updates and the
// error have defaults. An error text does not set success by itself; the two are separate
// arguments.
ClassDef<orchestration::PyOrchDelegationResult> PyClass<orchestration::PyOrchDelegationResult>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchDelegationResult>("OrchDelegationResult", kResultDoc)
      .constructor<&make_result>({"success", "result_json", arg("context_updates_json", none), arg("error", none)})
      .text_signature("OrchDelegationResult(success, result_json, context_updates_json=None, error=None)")
      .getter<&result_success>("success")
      .getter<&result_json_text>("result_json")
      .getter<&result_error>("error")
      .repr<&result_repr>();
}

// The argument list follows make_clarification, not the native field order. With only content
// given, the message is a question that does not block and offers no options.
ClassDef<orchestration::PyOrchClarificationMessage> PyClass<orchestration::PyOrchClarificationMessage>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchClarificationMessage>("OrchClarificationMessage", kClarificationDoc)
      .constructor<&make_clarification>(
          {"content", arg("blocking", false), arg("is_response", false), arg("options", none)})
      .text_signature("OrchClarificationMessage(content, blocking=False, is_response=False, options=None)")
      .getter<&clarification_content>("content")
      .getter<&clarification_options>("options")
      .getter<&clarification_blocking>("blocking")
      .getter<&clarification_is_response>("is_response")
      .method<&clarification_to_json>("to_json", "")
      .static_method<&clarification_from_json>("from_json", "", {"json"})
      .repr<&clarification_repr>();
}

// Only detail may be left out. A child that has tried nothing still has to pass an empty list of
// mitigations, and both enumeration arguments are given as text, not as enumeration objects.
ClassDef<orchestration::PyOrchEscalationMessage> PyClass<orchestration::PyOrchEscalationMessage>::define() {
  using namespace orchestration;                    // NOLINT: scoped to this definition
  using namespace orchestration::coordination_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyOrchEscalationMessage>("OrchEscalationMessage", kEscalationDoc)
      .constructor<&make_escalation>(
          {"severity", "problem", "attempted_mitigations", "recommended_action", arg("detail", none)})
      .text_signature("OrchEscalationMessage(severity, problem, attempted_mitigations, recommended_action, detail=None)")
      .getter<&escalation_severity>("severity")
      .getter<&escalation_problem>("problem")
      .getter<&escalation_mitigations>("attempted_mitigations")
      .getter<&escalation_action>("recommended_action")
      .getter<&escalation_detail>("detail")
      .method<&escalation_to_json>("to_json", "")
      .static_method<&escalation_from_json>("from_json", "", {"json"})
      .repr<&escalation_repr>();
}

}  // namespace verided::py
