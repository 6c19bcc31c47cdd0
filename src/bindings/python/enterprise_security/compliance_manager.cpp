/*
 * Lets Python register compliance frameworks, describe the system as a set of boolean facts and
 * receive evaluation reports as dicts. `set_context` stores the facts, and `evaluate` and
 * `evaluate_all` hand them to the core manager, whose reports are then converted finding by
 * finding. Rules added from Python are wrapped in `PythonRuleCheck`, so an evaluation may call
 * back into Python midway. Conversion helpers signal failure by a null reference with the Python
 * error still pending, which the outer methods turn into an `ErrorValue`.
 */
#include "bindings/python/enterprise_security/compliance_manager.hpp"

#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/gil.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::enterprise_security {

namespace compliance_manager_ops {

namespace comp = verided::enterprise::compliance;

// Holds the result or the Python error that the call should raise.
template <class T>
using Fallible = std::expected<T, ErrorValue>;

// ---- Python rule checks

// The text of a mapping entry when it is a str; none (no error left pending) otherwise.
std::optional<std::string> text_entry(PyObject* mapping, const char* key) {
  // The lookup returns a new reference, which `steal` takes over. It fails with an error set both
  // for a missing key and for an object that is no mapping, such as None. Clearing the error
  // matters, because a leftover one would disturb later Python calls.
  PyRef value = PyRef::steal(PyMapping_GetItemString(mapping, key));
  if (!value) {
    PyErr_Clear();
    return std::nullopt;
  }
  Loader<std::string> text;
  // The type is checked before loading so that other objects are not taken as text. A str that
  // cannot be loaded is treated like a missing entry.
  if (!PyUnicode_Check(value.get()) || !text.load(value.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return text.get();
}

// Walks the table of key names and member pointers, so a fact added to that table reaches Python
// checks without a change here. A new dict is built for each call, so a check that modifies its
// argument does not affect the next rule.
PyRef context_dict(const comp::ComplianceContext& context) {
  DictBuilder out;
  for (const auto& [key, member] : comp::ComplianceContext::keys()) out.add(std::string(key).c_str(), context.*member);
  return out.finish();
}

// Adapts a Python callable to the core check interface and holds a reference to it for as long as
// the rule exists. Python errors end here as a failed result, so one broken rule does not stop the
// evaluation of the others.
class PythonRuleCheck final : public comp::ComplianceCheck {
 public:
  explicit PythonRuleCheck(PyRef check_fn) : check_fn_(std::move(check_fn)) {}

  comp::CheckResult check(const comp::ComplianceContext& context) const override {
    // Must stay the first local: locals are destroyed in reverse order, so `facts` and `answer`
    // drop their references while the lock is still held. The returned result contains only C++
    // values and can outlive it.
    GilAcquire gil;
    PyRef facts = context_dict(context);
    // If the dict could not be built the call is skipped and `answer` is null, so both kinds of
    // failure share the branch below.
    PyRef answer = facts ? PyRef::steal(PyObject_CallFunctionObjArgs(check_fn_.get(), facts.get(), nullptr)) : PyRef();
    if (!answer)
      return {"Custom check raised an exception: " + take_pending_error_text(), "Fix the custom compliance check function",
              comp::CheckStatus::Fail};
    // Missing or non-text entries fall back to the stricter reading. An answer of {"details":
    // "ok"} gives a failure with details "ok" and the recommendation "Review configuration"; an
    // answer of None gives the same with "Custom check executed".
    const std::string status = text_entry(answer.get(), "status").value_or("fail");
    std::string details = text_entry(answer.get(), "details").value_or("Custom check executed");
    std::optional<std::string> recommendation = text_entry(answer.get(), "recommendation");
    // A pass returns before the recommendation is used, so any advice sent along with it is
    // dropped.
    if (status == "pass") return {std::move(details), std::nullopt, comp::CheckStatus::Pass};
    if (!recommendation) recommendation = "Review configuration";
    // The comparison is exact and case-sensitive: "warn" or "Pass" counts as a failure.
    const comp::CheckStatus kind = status == "warning" ? comp::CheckStatus::Warning : comp::CheckStatus::Fail;
    return {std::move(details), std::move(recommendation), kind};
  }

 private:
  PyRef check_fn_;
};

// ---- Reports

PyRef finding_to_py(const comp::RuleFinding& f) {
  return DictBuilder()
      .add("rule_id", f.rule_id)
      .add("rule_name", f.rule_name)
      .add("status", comp::check_status_text(f.status))
      .add("details", f.details)
      .add("recommendation", f.recommendation)
      .add("severity", comp::severity_text(f.severity))
      .finish();
}

// Returns null with the Python error pending if any step fails. Callers must pick up that error
// before making further Python calls.
PyRef report_to_py(const comp::FrameworkReport& report) {
  PyRef findings = PyRef::steal(PyList_New(0));
  if (!findings) return {};
  for (const comp::RuleFinding& f : report.findings) {
    PyRef item = finding_to_py(f);
    // Appending adds the list's own reference, so `item` can release its reference at the end of
    // each pass.
    if (!item || PyList_Append(findings.get(), item.get()) < 0) return {};
  }
  return DictBuilder()
      .add("framework", comp::framework_name(report.framework))
      .add("timestamp", core::rfc3339_utc(core::UtcTime::from(report.timestamp)))
      .add("overall_status", comp::check_status_text(report.overall_status))
      .add("pass_count", report.pass_count)
      .add("fail_count", report.fail_count)
      .add("warning_count", report.warning_count)
      .add("findings", std::move(findings))
      .finish();
}

// Must be called while the error from the failed conversion is still pending, as it reads the
// cause from there.
Fallible<PyRef> returned(PyRef object) {
  if (!object) return std::unexpected(pending_error());
  return object;
}

// ---- Methods

PyComplianceManager make_manager() { return {}; }

void add_framework(PyComplianceManager& self, std::string framework) {
  self.manager.add_framework(comp::parse_framework(framework));
}

// Every entry is checked before the context changes; keys left out become false.
Fallible<void> set_context(PyComplianceManager& self, DictArg context) {
  // Starts from a fresh context and not the stored one, so calls do not add up. Setting only
  // `encryption_at_rest` and then only `network_segmentation` leaves the first one false.
  comp::ComplianceContext next;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // Key and value are borrowed references and must not be released here. The dict must not change
  // size during the loop.
  while (PyDict_Next(context.dict.get(), &pos, &key, &value)) {
    Loader<std::string> name;
    if (!PyUnicode_Check(key) || !name.load(key)) {
      PyErr_Clear();
      return std::unexpected(type_error("context keys must be strings"));
    }
    const std::string text = name.get();
    Loader<BoolArg> flag;
    if (!flag.load(value)) {
      // The loader's own error is replaced by one that names the offending key.
      PyErr_Clear();
      return std::unexpected(
          type_error("context value for key " + core::text_forms::string_debug(text) + " must be a bool"));
    }
    if (!next.set(text, flag.get().value))
      return std::unexpected(value_error("unknown compliance context key: " + core::text_forms::string_debug(text)));
  }
  // The only write to the stored context; each error above returns before it, so a misspelt key
  // leaves the earlier facts in force.
  self.context = next;
  return {};
}

// Uses the facts as they are at the time of the call. The returned dict is a separate object, so
// later changes to the manager do not alter it.
Fallible<PyRef> evaluate(const PyComplianceManager& self, std::string framework) {
  return returned(report_to_py(self.manager.evaluate(comp::parse_framework(framework), self.context)));
}

Fallible<PyRef> evaluate_all(const PyComplianceManager& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return std::unexpected(pending_error());
  for (const comp::FrameworkReport& report : self.manager.evaluate_all(self.context)) {
    PyRef item = report_to_py(report);
    // A failed conversion discards the reports gathered so far, so the caller gets the full list
    // or an error.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return std::unexpected(pending_error());
  }
  return list;
}

std::vector<std::string> list_frameworks(const PyComplianceManager& self) {
  std::vector<std::string> names;
  for (const comp::ComplianceFramework& f : self.manager.frameworks()) names.push_back(comp::framework_name(f));
  return names;
}

void add_rule(PyComplianceManager& self, std::string framework, std::string rule_id, std::string name,
              PyRef check_fn) {
  // `name` is copied because it is used twice: "MFA" becomes both the rule name and the
  // description "Custom rule: MFA". Custom rules have medium severity. The callable is not tried
  // here; an object that cannot be called shows up as a failed finding during evaluation.
  comp::ComplianceRule rule{std::move(rule_id), name, "Custom rule: " + name, comp::parse_framework(framework),
                            std::make_unique<PythonRuleCheck>(std::move(check_fn)), comp::RuleSeverity::Medium};
  self.manager.add_rule(std::move(rule));
}

std::uint64_t rule_count(const PyComplianceManager& self) { return self.manager.rule_count(); }

std::string manager_repr(const PyComplianceManager& self) {
  return fmt::format("ComplianceManager(frameworks=[{}], rules={})", fmt::join(list_frameworks(self), ", "),
                     self.manager.rule_count());
}

constexpr const char* kClassDoc =
    "Compliance evaluation manager for regulatory frameworks.\n\n"
    "Supports GDPR, SOC2, HIPAA, PCI-DSS and custom frameworks. Each standard framework has\n"
    "built-in rules that check system configuration properties.\n\n"
    "    manager = ComplianceManager()\n"
    "    manager.add_framework(\"gdpr\")\n"
    "    report = manager.evaluate(\"gdpr\")\n"
    "    print(report[\"overall_status\"], report[\"pass_count\"])";

constexpr const char* kAddFrameworkDoc =
    "Register a compliance framework.\n\n"
    "Built-in rules load automatically for the standard frameworks: \"gdpr\", \"soc2\", \"hipaa\",\n"
    "\"pcidss\", or any custom name.";

// This key list is plain text that nothing compares with the code. `set_context` accepts whatever
// `ComplianceContext::set` knows, so a new fact has to be added here by hand.
constexpr const char* kSetContextDoc =
    "Configure system compliance context.\n\n"
    "A dict of booleans with the keys encryption_at_rest, encryption_in_transit,\n"
    "audit_logging_enabled, access_control_enabled, data_deletion_capable,\n"
    "data_retention_configured, consent_tracking_enabled, change_management_enabled,\n"
    "incident_response_configured, minimum_necessary_access, breach_notification_ready,\n"
    "network_segmentation, vulnerability_management, phi_access_controls,\n"
    "cardholder_data_encrypted and cardholder_access_restricted.";

constexpr const char* kEvaluateDoc =
    "Evaluate compliance for a specific framework.\n\n"
    "Uses the context set by ``set_context()`` (all disabled when never set). Returns a dict with\n"
    "framework, timestamp, overall_status, pass_count, fail_count, warning_count and findings.";

constexpr const char* kAddRuleDoc =
    "Add a custom compliance rule backed by a Python callable.\n\n"
    "``check_fn`` receives the context dict and returns a dict with \"status\" (\"pass\", \"fail\",\n"
    "\"warning\"), \"details\" and optionally \"recommendation\". An unregistered framework is\n"
    "registered on the fly.";

}  // namespace compliance_manager_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyComplianceManager> PyClass<enterprise_security::PyComplianceManager>::define() {
  using namespace enterprise_security::compliance_manager_ops;
  return ClassDef<enterprise_security::PyComplianceManager>("ComplianceManager", kClassDoc)
      .constructor<&make_manager>()
      .method<&add_framework>("add_framework", kAddFrameworkDoc, {"framework"})
      .method<&set_context>("set_context", kSetContextDoc, {"context"})
      .method<&evaluate>("evaluate", kEvaluateDoc, {"framework"})
      .method<&evaluate_all>("evaluate_all",
                             "Evaluate compliance for all registered frameworks.\n\nReturns one report dict per "
                             "registered framework.")
      .method<&list_frameworks>("list_frameworks", "List all registered framework names.")
      .method<&add_rule>("add_rule", kAddRuleDoc, {"framework", "rule_id", "name", "check_fn"})
      .method<&rule_count>("rule_count", "The total number of rules across all frameworks.")
      .repr<&manager_repr>();
}

}  // namespace verided::py
