/*
 * Answers role-based access questions for Python and can let an attribute-based evaluator overrule
 * a denial. The role table sits in an optional that is empty while `add_role` changes it, so every
 * method tests it first and reports an invalid state instead of reading a table in mid-change. The
 * plain, application and combined checks all end in the same core check and differ only in the
 * context they pass. Results go back as plain values, a dict for `explain` and an access decision
 * for the combined check.
 */
#include "bindings/python/enterprise_security/rbac_evaluator.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/enterprise_security/abac_classes.hpp"
#include "bindings/python/enterprise_security/rbac_values.hpp"
#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::enterprise_security {

namespace rbac_evaluator_ops {

namespace rbac = verided::enterprise::rbac;

ErrorValue invalid_state() { return runtime_error(std::string(kRbacInvalidState)); }

// None and an empty list both give an evaluator to which no role was added. The roles are this
// call's own values, so they can be moved into the table.
PyRbacEvaluator make_evaluator(std::optional<std::vector<PyRole>> roles) {
  rbac::RbacEvaluator evaluator;
  if (roles)
    for (PyRole& r : *roles) evaluator.add_role(std::move(r.role));
  return {std::move(evaluator)};
}

// Puts the taken-out table back when the call ends, however it ends.
class TakenTable {
 public:
  // Moving from an optional leaves it engaged with a moved-from value, so the `reset` is needed:
  // without it the tests for an empty evaluator would pass and the hollow table would be used.
  explicit TakenTable(PyRbacEvaluator& owner) : owner_(owner), table_(std::move(owner.evaluator)) {
    owner.evaluator.reset();
  }
  // Also right when there was no table to take: the empty optional goes back and the evaluator
  // stays invalid. The owner must outlive this object, since only a reference is held.
  ~TakenTable() { owner_.evaluator = std::move(table_); }
  TakenTable(const TakenTable&) = delete;
  TakenTable& operator=(const TakenTable&) = delete;
  std::optional<rbac::RbacEvaluator>& table() { return table_; }

 private:
  PyRbacEvaluator& owner_;
  std::optional<rbac::RbacEvaluator> table_;
};

// The role is copied, so the Python `Role` stays usable. While the guard lives, a call that
// reaches this evaluator finds it empty and gets the invalid-state error.
std::expected<void, ErrorValue> add_role(PyRbacEvaluator& self, const PyRole& role) {
  TakenTable taken(self);
  if (!taken.table()) return std::unexpected(invalid_state());
  taken.table()->add_role(role.role);
  return {};
}

// Passes an empty context, so it asks the same question as `check_with_context` with an empty
// dict.
std::expected<bool, ErrorValue> check(const PyRbacEvaluator& self, const PyUser& user, std::string_view resource,
                                      std::string_view action) {
  if (!self.evaluator) return std::unexpected(invalid_state());
  return self.evaluator->check_with_context(user.user, resource, action, {});
}

std::expected<bool, ErrorValue> check_with_context(const PyRbacEvaluator& self, const PyUser& user,
                                                   std::string_view resource, std::string_view action,
                                                   DictArg context) {
  // The dict is converted before the evaluator is tested, so the test still holds if the
  // conversion runs Python code. It also means a bad context is reported ahead of an invalid
  // evaluator.
  auto map = py_dict_to_value_map_checked(context.dict.get());
  if (!map) return std::unexpected(pending_error());
  if (!self.evaluator) return std::unexpected(invalid_state());
  return self.evaluator->check_with_context(user.user, resource, action, *map);
}

std::expected<bool, ErrorValue> check_app_permission(const PyRbacEvaluator& self, const PyUser& user,
                                                     std::string app_id, std::string_view resource,
                                                     std::string_view action) {
  if (!self.evaluator) return std::unexpected(invalid_state());
  core::ValueMap context;
  // For app id "my-app" the context holds just "application_id" = "my-app". The id is not compared
  // with the resource text in this function; the evaluator is given both.
  context.insert(core::SharedText("application_id"), core::Value::from_string(std::move(app_id)));
  return self.evaluator->check_with_context(user.user, resource, action, context);
}

// Resource "users" with action "read" gives "users:read".
std::string pattern_of(const rbac::Permission& p) { return p.resource + ":" + p.action; }

std::expected<PyRef, ErrorValue> explain(const PyRbacEvaluator& self, const PyUser& user, std::string_view resource,
                                         std::string_view action) {
  if (!self.evaluator) return std::unexpected(invalid_state());
  // Uses an empty context, as `check` does, so it explains that call and not a
  // `check_with_context` made with attributes.
  rbac::PermissionExplanation why = self.evaluator->explain(user.user, resource, action, {});
  DictBuilder out;
  out.add("allowed", why.allowed);
  // Only "allowed" is present in every answer. The permission and role appear on an allow and the
  // failed conditions on a denial, each only when known, so Python code should read them with
  // `dict.get`.
  if (why.allowed && why.matching_permission) out.add("matching_permission", pattern_of(*why.matching_permission));
  if (why.allowed && why.role_source) out.add("role_source", *why.role_source);
  if (!why.allowed && !why.condition_failures.empty())
    out.add("condition_failures", std::move(why.condition_failures));
  PyRef dict = out.finish();
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Whole microseconds since `start`, rounded down.
std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Keeps zero or negative spans away from the unsigned cast, where a negative count would wrap to
  // a huge number. Above zero the cast truncates: 1999 ns gives 1.
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// The role check decides first and sees no context; on a denial the attribute-based stage
// decides as an override, with the context written over the user's attributes.
std::expected<PyAccessDecision, ErrorValue> evaluate_combined(const PyRbacEvaluator& self, const PyUser& user,
                                                              std::string resource, std::string action,
                                                              const PyAbacEvaluator& abac_evaluator,
                                                              DictArg context) {
  // Started before the first check, so the reported time covers the role check, the conversion of
  // the context and the attribute stage.
  const auto start = std::chrono::steady_clock::now();
  if (!self.evaluator) return std::unexpected(invalid_state());
  // An allow returns before the context or the attribute evaluator is looked at, so a bad context
  // dict or an invalid attribute evaluator raises an error only after the roles have denied.
  if (self.evaluator->check_with_context(user.user, resource, action, {}))
    return PyAccessDecision{true, "RBAC: allowed", "rbac", micros_since(start)};
  auto map = py_dict_to_value_map_checked(context.dict.get());
  if (!map) return std::unexpected(pending_error());
  if (!abac_evaluator.set) return std::unexpected(runtime_error(std::string(kAbacInvalidState)));
  // With user attribute "dept" = "hr" and context "dept" = "it", the attribute stage sees "it".
  // The context reaches that stage only as subject attributes; the last argument of the evaluation
  // stays empty.
  const core::ValueMap subject = rbac::merged_context(user.user, *map);
  core::ValueMap resource_attributes;
  // The attribute stage sees the resource as an attribute named "type", so policies must match it
  // under that key. The string is moved away here, which is allowed only because the role check
  // has already used it.
  resource_attributes.insert(core::SharedText("type"), core::Value::from_string(std::move(resource)));
  auto result = abac_evaluator.set->evaluate(subject, resource_attributes, action, {});
  // Stays empty when no policy matched. A match on policy "p1" gives "abac:p1", and the prefix
  // keeps it apart from the "rbac" of the role stage. A denial can name a policy too.
  std::optional<std::string> rule;
  if (result.matched_policy_id) rule = "abac:" + *result.matched_policy_id;
  std::string reason = (result.allowed ? "ABAC override: " : "denied by both RBAC and ABAC: ") + result.reason;
  return PyAccessDecision{result.allowed, std::move(reason), std::move(rule), micros_since(start)};
}

std::expected<std::uint64_t, ErrorValue> role_count(const PyRbacEvaluator& self) {
  if (!self.evaluator) return std::unexpected(invalid_state());
  return self.evaluator->role_count();
}

// Neither the constructor nor `add_role` calls this, so callers who build a hierarchy step by step
// must ask for the check themselves once all roles are in.
std::expected<void, ErrorValue> validate_hierarchy(const PyRbacEvaluator& self) {
  if (!self.evaluator) return std::unexpected(invalid_state());
  auto checked = self.evaluator->validate_hierarchy();
  if (!checked) return std::unexpected(runtime_error("hierarchy validation failed: " + checked.error().message()));
  return {};
}

// Answers even when the table is taken out, so printing the object does not raise where the other
// methods would.
std::string evaluator_repr(const PyRbacEvaluator& self) {
  if (!self.evaluator) return "RbacEvaluator(invalid)";
  return fmt::format("RbacEvaluator(roles={})", self.evaluator->role_count());
}

constexpr const char* kClassDoc =
    "RBAC (Role-Based Access Control) permission evaluator.\n\n"
    "Decides access by roles and permissions, with hierarchical role inheritance and wildcard\n"
    "matching.\n\n"
    "    evaluator = RbacEvaluator([\n"
    "        Role(\"admin\").with_permission(Permission.global_wildcard()),\n"
    "        Role(\"viewer\").with_permission(Permission(\"*\", \"read\")),\n"
    "    ])\n"
    "    assert evaluator.check(User(\"alice\").with_role(\"admin\"), \"users\", \"delete\")";

constexpr const char* kCheckAppDoc =
    "Check if a user has permission within a specific application.\n\n"
    "Wraps ``check_with_context`` with a context holding \"application_id\" set to app_id.\n\n"
    "    evaluator.add_role(app_admin_role(\"my-app\"))\n"
    "    admin = User(\"bob\").with_role(\"app_admin:my-app\")\n"
    "    assert evaluator.check_app_permission(admin, \"my-app\", \"app:my-app:agents\", \"invoke\")";

constexpr const char* kCombinedDoc =
    "Evaluate a combined RBAC+ABAC access decision.\n\n"
    "The role check runs first, without the context; if it denies, the attribute-based\n"
    "evaluation decides as an override, with the context written over the user's attributes.\n"
    "The context must come from the server, never from the request.\n\n"
    "Args:\n"
    "    user: the User to check\n"
    "    resource: the resource acted on\n"
    "    action: the action performed\n"
    "    abac_evaluator: the AbacEvaluator of the override stage\n"
    "    context: dict of extra subject attributes for the override stage\n\n"
    "Returns an AccessDecision with allowed, reason, matched_rule and evaluation_time_us.";

}  // namespace rbac_evaluator_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

// The names in braces are the parameters after the evaluator, in order, and must follow any change
// to a signature. Only the constructor's "roles" has a default; both "context" parameters have to
// be given.
ClassDef<enterprise_security::PyRbacEvaluator> PyClass<enterprise_security::PyRbacEvaluator>::define() {
  using namespace enterprise_security::rbac_evaluator_ops;
  using enterprise_security::PyRbacEvaluator;
  return ClassDef<PyRbacEvaluator>("RbacEvaluator", kClassDoc)
      .constructor<&make_evaluator>({arg("roles", none)})
      .method<&add_role>("add_role", "Add a role to the evaluator (mutates in place).", {"role"})
      .method<&check>("check",
                      "Check if a user has access to a resource/action.\n\n"
                      "Returns True if access is allowed, False if denied.",
                      {"user", "resource", "action"})
      .method<&check_with_context>("check_with_context", "Check access with additional context attributes.",
                                   {"user", "resource", "action", "context"})
      .method<&check_app_permission>("check_app_permission", kCheckAppDoc,
                                     {"user", "app_id", "resource", "action"})
      .method<&explain>("explain", "Get a detailed explanation of an access decision.",
                        {"user", "resource", "action"})
      .method<&evaluate_combined>("evaluate_combined", kCombinedDoc,
                                  {"user", "resource", "action", "abac_evaluator", "context"})
      .method<&role_count>("role_count", "The number of roles registered.")
      .method<&validate_hierarchy>("validate_hierarchy", "Validate the role hierarchy (check for circular inheritance).")
      .repr<&evaluator_repr>();
}

}  // namespace verided::py
