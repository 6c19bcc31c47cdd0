/*
 * Turns Python dicts into policies and access requests, passes them to the engine held in
 * `PyPolicyEngine`, and turns policies and decisions back into Python objects. The readers stop at
 * the first fault and return it as an error value, so the engine is called only once a whole dict
 * has been read. On the way out, a null object stands for a failed build and `returned` makes it
 * an error, while failures reported by the engine go through `core_result`. The class definition
 * at the end binds these free functions as the Python methods.
 */
#include "bindings/python/enterprise_security/policy_engine.hpp"

#include <fmt/format.h>

#include "bindings/python/enterprise_security/record_dicts.hpp"
#include "bindings/python/frame/config_dict.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"
#include "core/time.hpp"

namespace verided::py::enterprise_security {

namespace policy_engine_ops {

namespace pol = verided::enterprise::policy;

// Failure travels as a value, so each step can return early and move the error up to the binding
// layer instead of leaving a Python exception set halfway through.
template <class T>
using Fallible = std::expected<T, ErrorValue>;

// ---- Policy dict to record

// The keys each dict is read for; any other is refused naming the nearest, for a misspelt
// key of a rule or of a policy's combination would otherwise change what it allows without a
// word. A policy's "created_at" and "updated_at" (what the engine hands back) are taken so that
// a policy read back can be added again; the engine stamps its own times.
constexpr std::string_view kRbacKeys[] = {"type", "role", "resource", "action"};
// There is no "action" here: an abac rule that gives one is refused, instead of being taken as a
// rule limited to that action.
constexpr std::string_view kAbacKeys[] = {"type", "attribute", "value", "resource"};
constexpr std::string_view kCustomKeys[] = {"type", "expression"};
// `policy_from_dict` never reads "created_at" or "updated_at", so listing them here only stops the
// key check from refusing them.
constexpr std::string_view kPolicyKeys[] = {"id",    "name",       "version",   "description",
                                            "combine", "rules", "created_at", "updated_at"};
constexpr std::string_view kUserKeys[] = {"user_id", "roles", "attributes"};
constexpr std::string_view kContextKeys[] = {"user", "resource", "action", "environment"};

Fallible<void> known_keys(PyObject* d, std::string_view owner, std::span<const std::string_view> known) {
  return refuse_unknown_keys(d, owner, known);
}

// The key check comes before the fields are read, so a dict with "resorce" in place of "resource"
// is refused for the unknown key and not for the missing one. The other rule readers keep the same
// order.
Fallible<pol::PolicyRule> rbac_rule(PyObject* d) {
  if (auto known = known_keys(d, "rbac rule", kRbacKeys); !known) return std::unexpected(std::move(known.error()));
  auto role = required_item<std::string>(d, "role", "rbac rule missing 'role'");
  if (!role) return std::unexpected(std::move(role.error()));
  auto resource = required_item<std::string>(d, "resource", "rbac rule missing 'resource'");
  if (!resource) return std::unexpected(std::move(resource.error()));
  auto action = required_item<std::string>(d, "action", "rbac rule missing 'action'");
  if (!action) return std::unexpected(std::move(action.error()));
  return pol::RbacRule{std::move(*role), std::move(*resource), std::move(*action)};
}

// "value" is read as a `core::Value`, so unlike the other rule fields it is not limited to
// strings.
Fallible<pol::PolicyRule> abac_rule(PyObject* d) {
  if (auto known = known_keys(d, "abac rule", kAbacKeys); !known) return std::unexpected(std::move(known.error()));
  auto attribute = required_item<std::string>(d, "attribute", "abac rule missing 'attribute'");
  if (!attribute) return std::unexpected(std::move(attribute.error()));
  auto value = required_item<core::Value>(d, "value", "abac rule missing 'value'");
  if (!value) return std::unexpected(std::move(value.error()));
  auto resource = required_item<std::string>(d, "resource", "abac rule missing 'resource'");
  if (!resource) return std::unexpected(std::move(resource.error()));
  return pol::AbacRule{std::move(*attribute), std::move(*value), std::move(*resource)};
}

// Only the presence and type of the expression are checked at this point; its syntax is not looked
// at while the dict is read.
Fallible<pol::PolicyRule> custom_rule(PyObject* d) {
  if (auto known = known_keys(d, "custom rule", kCustomKeys); !known) return std::unexpected(std::move(known.error()));
  auto expression = required_item<std::string>(d, "expression", "custom rule missing 'expression'");
  if (!expression) return std::unexpected(std::move(expression.error()));
  return pol::CustomRule{std::move(*expression)};
}

// Chooses the reader by the exact text of "type", so "RBAC" in capitals is refused. The key stays
// in the dict, which is why each rule's key table has to list "type" as well.
Fallible<pol::PolicyRule> rule_from_dict(PyObject* item) {
  if (!PyDict_Check(item)) return std::unexpected(type_error("each rule must be a dict"));
  auto type = required_item<std::string>(item, "type", "rule dict missing 'type'");
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == "rbac") return rbac_rule(item);
  if (*type == "abac") return abac_rule(item);
  if (*type == "custom") return custom_rule(item);
  return std::unexpected(
      value_error("rule type must be 'rbac', 'abac', or 'custom', got " + core::text_forms::string_debug(*type)));
}

// By position up to the shorter of the list's length at the start and now, so a list that
// shrinks while a rule is read ends the walk early.
Fallible<std::vector<pol::PolicyRule>> rules_from_list(PyObject* list) {
  // Subclasses of list pass this test, but a tuple or another iterable does not.
  if (!PyList_Check(list)) return std::unexpected(type_error("rules must be a list"));
  // Taken once so that a list growing during the walk cannot prolong it. Starting from 3 rules,
  // growth to 5 still stops after 3, and shrinking to 1 while the first rule is read stops at i =
  // 1.
  const Py_ssize_t initial = PyList_Size(list);
  std::vector<pol::PolicyRule> rules;
  for (Py_ssize_t i = 0; i < initial && i < PyList_Size(list); ++i) {
    // `PyList_GetItem` hands out a reference the list still owns; the `PyRef` keeps the item alive
    // if reading it runs Python code that removes it from the list.
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    auto rule = rule_from_dict(item.get());
    if (!rule) return std::unexpected(std::move(rule.error()));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

// Only "id" and "name" are required. Every other field keeps the value `Policy::make` gave it
// unless the dict supplies one, so a new optional key needs both a default there and an entry in
// `kPolicyKeys`.
Fallible<pol::Policy> policy_from_dict(PyObject* d) {
  if (!PyDict_Check(d)) return std::unexpected(type_error("policy must be a dict"));
  if (auto known = known_keys(d, "policy", kPolicyKeys); !known) return std::unexpected(std::move(known.error()));
  auto id = required_item<std::string>(d, "id", "policy dict missing 'id'");
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = required_item<std::string>(d, "name", "policy dict missing 'name'");
  if (!name) return std::unexpected(std::move(name.error()));
  pol::Policy policy = pol::Policy::make(std::move(*id), std::move(*name));
  // The result wraps an optional: `!version` means the item could not be read, an empty `*version`
  // means none was given, and `**version` is the string. "description" and "combine" follow the
  // same pattern.
  auto version = optional_item<std::string>(d, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version) policy.version = std::move(**version);
  auto description = optional_item<std::string>(d, "description");
  if (!description) return std::unexpected(std::move(description.error()));
  if (*description) policy.description = std::move(**description);
  auto combine = optional_item<std::string>(d, "combine");
  if (!combine) return std::unexpected(std::move(combine.error()));
  if (*combine) {
    // The text is parsed before the policy is changed, so an unknown strategy such as "any" fails
    // the whole call and never falls back to the default combination.
    auto parsed = pol::parse_combination(**combine);
    if (!parsed)
      return std::unexpected(value_error("combine must be 'all_must_pass', 'any_must_pass', or 'majority_pass', got " +
                                         core::text_forms::string_debug(**combine)));
    policy.combination = *parsed;
  }
  // `dict_item` gives a null reference for an absent key, so a policy without "rules" is accepted
  // here, unlike one without "id" or "name".
  auto rules = dict_item(d, "rules");
  if (!rules) return std::unexpected(std::move(rules.error()));
  if (*rules) {
    auto read = rules_from_list(rules->get());
    if (!read) return std::unexpected(std::move(read.error()));
    // Assigned only after the whole list was read: one bad rule refuses the policy, and no policy
    // is built from just the rules before it.
    policy.rules = std::move(*read);
  }
  return policy;
}

// ---- Context dict to request

Fallible<pol::EvaluationUser> user_from_dict(PyObject* d) {
  // The caller must already have checked that `d` is a dict, as `context_from_dict` does; this
  // function does not test it again.
  if (auto known = known_keys(d, "context['user']", kUserKeys); !known) return std::unexpected(std::move(known.error()));
  auto user_id = required_item<std::string>(d, "user_id", "user dict missing 'user_id'");
  if (!user_id) return std::unexpected(std::move(user_id.error()));
  pol::EvaluationUser user = pol::EvaluationUser::make(std::move(*user_id));
  auto roles = optional_item<std::vector<std::string>>(d, "roles");
  if (!roles) return std::unexpected(std::move(roles.error()));
  // `with_role` hands back the updated user, so its result has to be assigned again or the role
  // would be lost. The names can be moved out because the list is not used afterwards.
  if (*roles)
    for (std::string& role : **roles) user = std::move(user).with_role(std::move(role));
  auto attributes = dict_item(d, "attributes");
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  // Attributes are optional, and without them the user keeps those `make` gave it. When present
  // they are converted as a whole first, so a bad value fails the call before the first one is
  // added.
  if (*attributes) {
    auto map = value_map_item(attributes->get(), "user['attributes'] must be a dict");
    if (!map) return std::unexpected(std::move(map.error()));
    for (const auto& [key, value] : *map) user = std::move(user).with_attribute(key.view(), value);
  }
  return user;
}

// Checks run in a fixed order, which decides the error a caller sees: dict type, unknown keys,
// user, resource, action, then environment. A context lacking both "user" and "action" therefore
// reports "user".
Fallible<pol::EvaluationContext> context_from_dict(PyObject* d) {
  if (!PyDict_Check(d)) return std::unexpected(type_error("context must be a dict"));
  if (auto known = known_keys(d, "context", kContextKeys); !known) return std::unexpected(std::move(known.error()));
  auto user_item = dict_item(d, "user");
  if (!user_item) return std::unexpected(std::move(user_item.error()));
  // "user" is a nested dict, so it is fetched raw and its two failures are told apart here: a
  // missing key is a key error, a value of another type a type error.
  if (!*user_item) return std::unexpected(key_error("context missing 'user'"));
  if (!PyDict_Check(user_item->get())) return std::unexpected(type_error("context['user'] must be a dict"));
  auto user = user_from_dict(user_item->get());
  if (!user) return std::unexpected(std::move(user.error()));
  auto resource = required_item<std::string>(d, "resource", "context missing 'resource'");
  if (!resource) return std::unexpected(std::move(resource.error()));
  auto action = required_item<std::string>(d, "action", "context missing 'action'");
  if (!action) return std::unexpected(std::move(action.error()));
  pol::EvaluationContext context =
      pol::EvaluationContext::make(std::move(*user), std::move(*resource), std::move(*action));
  // Converted in the same way as the user's attributes: the key may be absent, but a value that is
  // present must convert completely.
  auto environment = dict_item(d, "environment");
  if (!environment) return std::unexpected(std::move(environment.error()));
  if (*environment) {
    auto map = value_map_item(environment->get(), "context['environment'] must be a dict");
    if (!map) return std::unexpected(std::move(map.error()));
    for (const auto& [key, value] : *map) context = std::move(context).with_environment(key.view(), value);
  }
  return context;
}

// ---- Records to Python

PyRef decision_to_py(const pol::PolicyDecision& decision) {
  // An allow is a plain string and the other outcomes are dicts. Both forms are truthy in Python,
  // so a caller must compare the result with "allow" and not test it in a bare `if`.
  switch (decision.kind) {
    case pol::PolicyDecision::Kind::Allow:
      return PyRef::steal(PyUnicode_FromString("allow"));
    case pol::PolicyDecision::Kind::Deny:
      return DictBuilder().add("deny", decision.reason).finish();
    // Carries "deny" as well, so a caller that looks only for that key still treats the request as
    // refused; "no_decision" lets others tell it from a real denial.
    case pol::PolicyDecision::Kind::NoDecision:
      return DictBuilder()
          .add("deny", decision.no_decision.text())
          .add("no_decision", decision.no_decision.code())
          .finish();
  }
  // Reached only by a kind outside the three cases above; a null result counts as a failure in
  // `returned`.
  return {};
}

// Writes exactly the keys the matching rule reader accepts, so a rule read back can be added
// again. A key added here must also go into that reader's key table, or the round trip is refused.
PyRef rule_to_py(const pol::PolicyRule& rule) {
  if (const auto* r = std::get_if<pol::RbacRule>(&rule))
    return DictBuilder().add("type", std::string_view("rbac")).add("role", r->role).add("resource", r->resource).add("action", r->action).finish();
  if (const auto* a = std::get_if<pol::AbacRule>(&rule))
    return DictBuilder()
        .add("type", std::string_view("abac"))
        .add("attribute", a->attribute)
        .add("value", a->value)
        .add("resource", a->resource)
        .finish();
  // `std::get` throws if the variant holds anything but a `CustomRule`, so a new rule type needs
  // its own branch before this line.
  return DictBuilder().add("type", std::string_view("custom")).add("expression", std::get<pol::CustomRule>(rule).expression).finish();
}

std::string time_text(core::UtcNanos t) { return core::rfc3339_utc(core::UtcTime::from(t)); }

// Builds new Python objects from the record, so editing the returned dict does not change the
// engine's policy. A null result means a step failed.
PyRef policy_to_py(const pol::Policy& policy) {
  PyRef rules = PyRef::steal(PyList_New(0));
  if (!rules) return {};
  for (const pol::PolicyRule& rule : policy.rules) {
    PyRef item = rule_to_py(rule);
    // `PyList_Append` takes a reference of its own, so `item` still releases its reference at the
    // end of each turn.
    if (!item || PyList_Append(rules.get(), item.get()) < 0) return {};
  }
  DictBuilder out;
  out.add("id", policy.id).add("version", policy.version).add("name", policy.name);
  // Without a description the key is left out, not set to None, so Python code should read it with
  // `dict.get`.
  if (policy.description) out.add("description", *policy.description);
  out.add("combine", pol::combination_text(policy.combination))
      .add("rules", std::move(rules))
      .add("created_at", time_text(policy.created_at))
      .add("updated_at", time_text(policy.updated_at));
  return out.finish();
}

// Turns a null from the builders into an error value. It reads the exception the failed step left
// pending, so no other Python call should come between that step and this one.
Fallible<PyRef> returned(PyRef object) {
  if (!object) return std::unexpected(pending_error());
  return object;
}

// Every engine failure reaches Python as a value error carrying only the message; callers there
// cannot tell the engine's error kinds apart by exception type.
Fallible<void> core_result(Result<void, verided::enterprise::EnterpriseError> done) {
  if (!done) return std::unexpected(value_error(done.error().message()));
  return {};
}

// ---- Methods

PyPolicyEngine make_engine() { return {}; }

// The dict is converted completely before the engine is touched, so a malformed policy leaves the
// stored set as it was.
Fallible<void> add_policy(PyPolicyEngine& self, PyRef policy) {
  auto record = policy_from_dict(policy.get());
  if (!record) return std::unexpected(std::move(record.error()));
  return core_result(self.engine.add_policy(std::move(*record)));
}

Fallible<void> remove_policy(PyPolicyEngine& self, std::string id) { return core_result(self.engine.remove_policy(id)); }

Fallible<PyRef> get_policy(const PyPolicyEngine& self, std::string id) {
  const pol::Policy* found = self.engine.get_policy(id);
  // An unknown id is an ordinary answer, not an error. The pointer belongs to the engine, which is
  // why the record is turned into a dict at once and the pointer is not kept.
  if (found == nullptr) return PyRef::borrow(Py_None);
  return returned(policy_to_py(*found));
}

std::vector<std::string> list_policies(const PyPolicyEngine& self) {
  std::vector<std::string> ids;
  for (const pol::Policy* p : self.engine.list_policies()) ids.push_back(p->id);
  return ids;
}

// The context is converted before the policy is looked up, so a malformed context is an error even
// when `policy_id` names no policy. An unknown policy alone gives the "no_decision" dict.
Fallible<PyRef> evaluate(const PyPolicyEngine& self, std::string policy_id, PyRef context) {
  auto request = context_from_dict(context.get());
  if (!request) return std::unexpected(std::move(request.error()));
  return returned(decision_to_py(self.engine.evaluate(policy_id, *request)));
}

Fallible<PyRef> evaluate_all(const PyPolicyEngine& self, PyRef context) {
  auto request = context_from_dict(context.get());
  if (!request) return std::unexpected(std::move(request.error()));
  return returned(decision_to_py(self.engine.evaluate_all(*request)));
}

// The text goes straight to the engine, so the dict readers and key tables above play no part on
// this path; a key added to them does not change what JSON may contain.
Fallible<void> load_from_json(PyPolicyEngine& self, std::string json) {
  return core_result(self.engine.load_from_json(json));
}

// The record is kept under `id` even when the dict's own "id" differs.
Fallible<void> reload_policy(PyPolicyEngine& self, std::string id, PyRef policy) {
  // The dict must be a complete policy, with its own "id" and "name", although the record is then
  // kept under the `id` argument. Fields left out take their defaults, not the values of the
  // version being replaced.
  auto record = policy_from_dict(policy.get());
  if (!record) return std::unexpected(std::move(record.error()));
  return core_result(self.engine.reload_policy(id, std::move(*record)));
}

Fallible<void> rollback_policy(PyPolicyEngine& self, std::string id, std::string version) {
  return core_result(self.engine.rollback_policy(id, version));
}

// Gives only the version strings, copied out of the engine's records; the rules of an older
// version are not part of the answer.
std::vector<std::string> policy_versions(const PyPolicyEngine& self, std::string id) {
  std::vector<std::string> versions;
  for (const pol::Policy* p : self.engine.policy_versions(id)) versions.push_back(p->version);
  return versions;
}

std::string engine_repr(const PyPolicyEngine& self) {
  return fmt::format("PolicyEngine(policies={})", self.engine.list_policies().size());
}

constexpr const char* kClassDoc =
    "Unified policy engine combining RBAC, ABAC, and custom expression rules.\n\n"
    "Supports policy create, read, update and delete, evaluation with combination strategies,\n"
    "and versioning with hot-reload and rollback.\n\n"
    "    engine = PolicyEngine()\n"
    "    engine.add_policy({\n"
    "        \"id\": \"admin-access\",\n"
    "        \"name\": \"Admin Access\",\n"
    "        \"rules\": [{\"type\": \"rbac\", \"role\": \"admin\", \"resource\": \"users\", \"action\": \"write\"}],\n"
    "        \"combine\": \"all_must_pass\",\n"
    "    })\n"
    "    result = engine.evaluate(\"admin-access\", {\n"
    "        \"user\": {\"user_id\": \"alice\", \"roles\": [\"admin\"], \"attributes\": {}},\n"
    "        \"resource\": \"users\",\n"
    "        \"action\": \"write\",\n"
    "        \"environment\": {},\n"
    "    })\n"
    "    assert result == \"allow\"";

constexpr const char* kAddPolicyDoc =
    "Adds a policy from a Python dict.\n\n"
    "Keys: \"id\", \"name\", \"rules\" (a list of rule dicts, each with a \"type\" key), and the\n"
    "optional \"combine\" (\"all_must_pass\", \"any_must_pass\" or \"majority_pass\"), \"version\"\n"
    "(default \"1.0\") and \"description\".\n\n"
    "Rule keys: for \"rbac\" \"role\", \"resource\", \"action\"; for \"abac\" \"attribute\",\n"
    "\"value\", \"resource\"; for \"custom\" \"expression\".";

constexpr const char* kEvaluateDoc =
    "Evaluates a single policy against an access context.\n\n"
    "Returns \"allow\", {\"deny\": \"reason\"}, or, when the named policy is not registered so\n"
    "nothing evaluated the request, {\"deny\": \"reason\", \"no_decision\": \"policy_not_found\"}.\n\n"
    "A custom rule whose comparison reads an attribute the context lacks, a NaN, or a value of a\n"
    "kind it does not compare cannot be decided: it does not pass, and a denial it takes part in\n"
    "names the attribute.";

constexpr const char* kEvaluateAllDoc =
    "Evaluates all policies against an access context.\n\n"
    "Returns \"allow\", {\"deny\": \"reason\"}, or, when no policies are configured so nothing\n"
    "evaluated the request, {\"deny\": \"reason\", \"no_decision\": \"no_policies_configured\"}.";

}  // namespace policy_engine_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

// Each template argument binds a function above, with the engine value as its first parameter. The
// names in braces stand for the remaining parameters in order, so they must follow any change to a
// signature.
ClassDef<enterprise_security::PyPolicyEngine> PyClass<enterprise_security::PyPolicyEngine>::define() {
  using namespace enterprise_security::policy_engine_ops;
  using enterprise_security::PyPolicyEngine;
  return ClassDef<PyPolicyEngine>("PolicyEngine", kClassDoc)
      .constructor<&make_engine>()
      .method<&add_policy>("add_policy", kAddPolicyDoc, {"policy"})
      .method<&remove_policy>("remove_policy", "Removes a policy by ID.", {"id"})
      .method<&get_policy>("get_policy", "Returns a policy as a dict, or None if not found.", {"id"})
      .method<&list_policies>("list_policies", "Returns a list of policy IDs.")
      .method<&evaluate>("evaluate", kEvaluateDoc, {"policy_id", "context"})
      .method<&evaluate_all>("evaluate_all", kEvaluateAllDoc, {"context"})
      .method<&load_from_json>("load_from_json", "Loads a policy from a JSON string and adds it.", {"json"})
      .method<&reload_policy>("reload_policy", "Replaces an existing policy with a new version (hot-reload).",
                              {"id", "policy"})
      .method<&rollback_policy>("rollback_policy", "Rolls back a policy to a previous version.", {"id", "version"})
      .method<&policy_versions>("policy_versions",
                                "Returns the version history for a policy as a list of version strings.", {"id"})
      .repr<&engine_repr>();
}

}  // namespace verided::py
