/*
 * Lets Python compile an organisation definition and then ask whether a role of that organisation
 * may read a knowledge item. Compilation comes first, since the check takes the compiled object,
 * and neither that object nor a decision can be constructed directly from Python. The check
 * unwraps its Python arguments into governance records that live for the length of the call, hands
 * them to the delegate runtime, and wraps the resulting decision. Failures leave as error values
 * that carry the Python exception to raise. The remaining functions read or render a finished
 * decision without changing it.
 */
#include "bindings/python/delegate/delegate_access.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/delegate/delegate_records.hpp"
#include "bindings/python/delegate/delegate_trust_error.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "core/json/writer.hpp"
#include "core/record_text.hpp"
#include "delegate/runtime/cascade.hpp"

namespace verided::py::delegate {

namespace delegate_access_ops {

// The definition is only read, so one definition can be compiled repeatedly, each time giving an
// independent object. A compile error keeps its own message behind a fixed prefix.
Result<PyDelegateCompiledOrg, ErrorValue> compile(const PyDelegateOrgDefinition& definition) {
  auto compiled = ::verided::governance::compile_org(definition.record);
  if (!compiled) {
    return unexpected(custom_error(kDelegateError, "org compilation failed: " + compiled.error().message()));
  }
  return PyDelegateCompiledOrg{std::move(*compiled)};
}

std::string compiled_org_id(const PyDelegateCompiledOrg& self) { return self.org.org_id; }

std::string compiled_repr(const PyDelegateCompiledOrg& self) {
  return "DelegateCompiledOrg(org_id=" + core::record_text::text(self.org.org_id) + ")";
}

// ---- the access check ----

using ClearanceTable = std::unordered_map<std::string, ::verided::governance::RoleClearance>;

// The clearances under their dict keys (not the records' own role ids). A key or value of
// the wrong type raises the conversion's TypeError.
Result<ClearanceTable, ErrorValue> clearance_table(const DictArg& clearances) {
  // `PyDict_Next` needs `pos` to start at 0 and hands out borrowed references, so `key` and `item`
  // are never released here. The dict must not gain or lose keys during the walk. The finished
  // table owns its strings and records and no longer depends on the dict.
  ClearanceTable table;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(clearances.dict.get(), &pos, &key, &item)) {
    Loader<std::string> role_id;
    // The loader has already set a Python exception when it returns false, and `pending_error`
    // picks that up. The first bad entry ends the walk and the partly filled table is dropped, so
    // no check runs on an incomplete set.
    if (!role_id.load(key)) return unexpected(pending_error());
    SharedRefLoader<PyDelegateRoleClearance> clearance;
    if (!clearance.load(item)) return unexpected(pending_error());
    // For `{"r1": c}` where `c` has the role id `"r2"`, the entry is stored under `"r1"` and a
    // lookup of `"r2"` finds nothing. Should two keys load to the same text, the later entry wins.
    table.insert_or_assign(role_id.get(), clearance.get().record);
  }
  return table;
}

// `Record` is named by the caller and `Wrapper` is deduced; the wrapper only needs a `record`
// member of a matching type. The vector is taken by value so that its records can be moved out, in
// their original order.
template <class Record, class Wrapper>
std::vector<Record> unwrapped(std::vector<Wrapper> wrapped) {
  std::vector<Record> records;
  records.reserve(wrapped.size());
  for (Wrapper& w : wrapped) records.push_back(std::move(w.record));
  return records;
}

Result<PyDelegateAccessDecision, ErrorValue> check_access(std::string role_id,
                                                          const PyDelegateKnowledgeItem& knowledge_item,
                                                          const PyDelegateTrustPostureLevel& posture,
                                                          const PyDelegateCompiledOrg& compiled_org, DictArg clearances,
                                                          std::vector<PyDelegateKnowledgeSharePolicy> ksps,
                                                          std::vector<PyDelegateZarnBridge> bridges) {
  namespace g = ::verided::governance;
  // The clearances are converted before anything else because this is the one conversion in this
  // function that can fail; a bad dict is reported before the runtime check starts.
  auto table = clearance_table(clearances);
  if (!table) return unexpected(std::move(table.error()));
  // Captures `table` by reference, so the lookup must not outlive this call. The map is keyed by
  // `std::string` without transparent hashing, which is why the view is turned into a string
  // before `find`. A role without an entry gives `nullopt`, which keeps "no clearance" distinct
  // from any clearance value; a hit returns a copy.
  const g::ClearanceLookup lookup = [&table](std::string_view id) -> std::optional<g::RoleClearance> {
    auto found = table->find(std::string(id));
    if (found == table->end()) return std::nullopt;
    return found->second;
  };
  // The item, the policies and the bridges are named locals so that they stay alive until the
  // check has returned, however `AccessInputs` refers to them.
  const g::KnowledgeItem item = knowledge_item.record.item();
  const std::vector<g::KnowledgeSharePolicy> policies = unwrapped<g::KnowledgeSharePolicy>(std::move(ksps));
  const std::vector<g::ZarnBridge> in_scope = unwrapped<g::ZarnBridge>(std::move(bridges));
  // The braces are filled by position, so these values must stay in the order `AccessInputs`
  // expects.
  auto decision = ::verided::delegate::runtime::check_zarn_access(
      g::AccessInputs{role_id, item, posture.record, compiled_org.org, lookup, policies, in_scope});
  // A denial arrives as an error, not as a decision with `allowed` set to false, so the wrapper
  // below is built only when the runtime returned a decision.
  if (!decision) return unexpected(delegate_error_to_py(decision.error()));
  return PyDelegateAccessDecision{std::move(*decision)};
}

// Reads the stored flag and does not return a constant, so the property reports what the decision
// holds.
bool decision_allowed(const PyDelegateAccessDecision& self) { return self.decision.allowed; }
std::string decision_reason(const PyDelegateAccessDecision& self) { return self.decision.reason; }
std::int64_t decision_step(const PyDelegateAccessDecision& self) { return self.decision.step_reached; }
std::optional<std::string> decision_path(const PyDelegateAccessDecision& self) { return self.decision.access_path; }

// The map is written as JSON text and parsed back by Python's own JSON loader. Each call therefore
// builds a new dict, and changing it does not affect the decision. An empty result from the loader
// means a Python exception is pending, and that exception is passed on.
Result<PyRef, ErrorValue> decision_audit_details(const PyDelegateAccessDecision& self) {
  std::string text;
  core::json::write_string_map(text, self.decision.audit_details);
  PyRef details = pycall::json_loads(text);
  if (!details) return unexpected(pending_error());
  return details;
}

// Written by hand so that the key order is fixed. Strings go through `write_string`, which
// supplies the quotes, since none are added here. A decision allowed at step 3 with reason `ok`
// and path `3d: ksp` begins `{"allowed":true,"reason":"ok","step_reached":3,"access_path":"3d:
// ksp"`, and the audit details follow.
std::string decision_to_json(const PyDelegateAccessDecision& self) {
  const auto& d = self.decision;
  std::string out = "{\"allowed\":";
  out += d.allowed ? "true" : "false";
  out += ",\"reason\":";
  core::json::write_string(out, d.reason);
  out += ",\"step_reached\":" + std::to_string(d.step_reached) + ",\"access_path\":";
  // A missing path is written as `null` and not left out, so a reader finds all five keys in every
  // result.
  if (d.access_path)
    core::json::write_string(out, *d.access_path);
  else
    out += "null";
  out += ",\"audit_details\":";
  core::json::write_string_map(out, d.audit_details);
  out.push_back('}');
  return out;
}

// The leading `std::string` is needed: two plain literals cannot be joined with `+`. The flag
// appears in lower case, as in `DelegateAccessDecision(allowed=true, step_reached=3)`, unlike
// Python's own `True`.
std::string decision_repr(const PyDelegateAccessDecision& self) {
  return std::string("DelegateAccessDecision(allowed=") + (self.decision.allowed ? "true" : "false") +
         ", step_reached=" + std::to_string(self.decision.step_reached) + ")";
}

constexpr const char kAccessDecisionDoc[] =
    "The decision of a granted `delegate_check_zarn_access`: the reason, the step of the\n"
    "five-step check that decided, the sub-path that granted access and the audit details.\n"
    "\n"
    "The check returns a decision only on allow (a denial raises\n"
    "`DelegateAccessDeniedError`), so `allowed` is always True. The field and the full audit\n"
    "surface are still exposed, for inspection and for callers that do not raise.";

constexpr const char kCheckAccessDoc[] =
    "Run the ZARN five-step, fail-closed knowledge access check: may the role `role_id` of\n"
    "`compiled_org` read `knowledge_item` at the trust `posture`?\n"
    "\n"
    "`clearances` maps role ids to `DelegateRoleClearance` objects; a clearance is found\n"
    "under its dict key, not under its own `role_id`, so the caller owns that mapping.\n"
    "`ksps` (`DelegateKnowledgeSharePolicy`) and `bridges` (`DelegateZarnBridge`) are the\n"
    "policies and bridges in scope; either may be empty. The posture caps the effective\n"
    "clearance.\n"
    "\n"
    "Returns a `DelegateAccessDecision` on allow. A denial at any step, the default deny\n"
    "included, raises `DelegateAccessDeniedError` (\"ZARN access denied at step N: ...\");\n"
    "the check never returns a false or empty value.";

constexpr const char kCompiledOrgDoc[] =
    "An organisation compiled by `delegate_compile_org`: the address-assigned, grammar-checked\n"
    "tree the access check resolves the requesting role's address against.\n"
    "\n"
    "There is no constructor and no `from_dict`/`from_json`/`to_dict`: a compiled\n"
    "organisation is an authorisation root, and one rebuilt from stored data would skip every\n"
    "invariant of compilation, so a tampered organisation could map a role to an address that\n"
    "wins containment and turn a deny into an allow. Compile the `DelegateOrgDefinition`\n"
    "again instead; it is cheap.";

}  // namespace delegate_access_ops

// The names follow the parameter order of `check_access`, so a parameter added, removed or moved
// there needs the same change in this list.
PyMethodDef* delegate_check_zarn_access() {
  return function_def<&delegate_access_ops::check_access>(
      "delegate_check_zarn_access", delegate_access_ops::kCheckAccessDoc,
      {"role_id", "knowledge_item", "posture", "compiled_org", "clearances", "ksps", "bridges"});
}

PyMethodDef* delegate_compile_org() {
  return function_def<&delegate_access_ops::compile>(
      "delegate_compile_org",
      "Compile `definition` (a `DelegateOrgDefinition`) into a `DelegateCompiledOrg`.\n"
      "\n"
      "Assigns addresses and checks the department/team/role grammar, the role index and the\n"
      "depth, children and node limits. A definition that does not compile raises\n"
      "`DelegateError` (\"org compilation failed: ...\").",
      {"definition"});
}

}  // namespace verided::py::delegate

namespace verided::py {

// `org_id` is registered as a method, so Python calls `org.org_id()`, whereas the fields of a
// decision are read as properties. The `using` directive is local to the function because this
// specialisation lives outside the `delegate` namespace.
ClassDef<delegate::PyDelegateCompiledOrg> PyClass<delegate::PyDelegateCompiledOrg>::define() {
  using namespace delegate::delegate_access_ops;
  return ClassDef<delegate::PyDelegateCompiledOrg>("DelegateCompiledOrg", kCompiledOrgDoc)
      .not_instantiable()
      .method<&compiled_org_id>("org_id", "The id of the organisation this was compiled from.")
      .repr<&compiled_repr>();
}

// The four plain fields are getters; `audit_details` and `to_json` are methods, as each call
// builds a new value.
ClassDef<delegate::PyDelegateAccessDecision> PyClass<delegate::PyDelegateAccessDecision>::define() {
  using namespace delegate::delegate_access_ops;
  return ClassDef<delegate::PyDelegateAccessDecision>("DelegateAccessDecision", kAccessDecisionDoc)
      .not_instantiable()
      .getter<&decision_allowed>("allowed", "Whether access was granted.")
      .getter<&decision_reason>("reason", "Human-readable explanation of the decision.")
      .getter<&decision_step>("step_reached", "Which step of the 5-step algorithm produced the decision (0–4).")
      .getter<&decision_path>("access_path",
                              "Which sub-path granted access (e.g. ``\"3d: ksp\"``), or `None` if denied.")
      .method<&decision_audit_details>(
          "audit_details", "The engine's audit details of the decision, as a new dict of str to str.")
      .method<&decision_to_json>(
          "to_json",
          "The decision as JSON text: `allowed`, `reason`, `step_reached`, `access_path` and\n"
          "`audit_details`, in that order.")
      .repr<&decision_repr>();
}

}  // namespace verided::py
