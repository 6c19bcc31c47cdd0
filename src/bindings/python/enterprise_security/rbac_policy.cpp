/*
 * Binds role-based policies and their two fluent builders to Python. A builder object keeps its
 * C++ state in an optional; a building step takes that state out, runs the matching C++ step on it
 * as an rvalue and wraps the result. The state thus has one holder at a time: `role` carries it
 * from a policy builder into a role builder, `done` carries it back, and `build` turns it into a
 * policy. A step on a builder whose state is gone yields a runtime error. Printing a builder only
 * looks at the optional and consumes nothing.
 */
#include "bindings/python/enterprise_security/rbac_policy.hpp"

#include <fmt/format.h>

#include "bindings/python/enterprise_security/rbac_evaluator.hpp"
#include "bindings/python/enterprise_security/rbac_values.hpp"

namespace verided::py::enterprise_security {

namespace rbac_policy_ops {

namespace rbac = verided::enterprise::rbac;

template <class T>
using Fallible = std::expected<T, ErrorValue>;

// The state moved out of a builder, or the consumed error of its class.
template <class State>
Fallible<State> take(std::optional<State>& slot, const char* consumed) {
  if (!slot) return std::unexpected(runtime_error(consumed));
  State state = std::move(*slot);
  // Moving out of an optional leaves it engaged around a moved-from value; without this reset the
  // next step would pass the test above and work on that leftover.
  slot.reset();
  return state;
}

constexpr const char* kPolicyConsumed = "RbacPolicyBuilder already consumed";
constexpr const char* kRoleConsumed = "RoleBuilder already consumed";

// ---- RbacPolicy

PyRbacPolicyBuilder builder() { return {rbac::RbacPolicyBuilder{}}; }
PyRbacPolicy admin_all() { return {rbac::RbacPolicy::admin_all()}; }
PyRbacPolicy read_write_readonly() { return {rbac::RbacPolicy::read_write_readonly()}; }
PyRbacEvaluator policy_evaluator(const PyRbacPolicy& self) { return {self.policy.evaluator()}; }
std::string policy_repr(const PyRbacPolicy& self) {
  return fmt::format("RbacPolicy(roles={})", self.policy.shared_evaluator()->role_count());
}

// ---- RbacPolicyBuilder

Fallible<PyRoleBuilder> start_role(PyRbacPolicyBuilder& self, std::string name) {
  auto state = take(self.builder, kPolicyConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  // self is not refilled, and no other step can refill it, so the caller must go on from the
  // returned role builder. Dropping that one before `done` loses the roles gathered so far,
  // because the state went with it.
  return PyRoleBuilder{std::move(*state).role(std::move(name))};
}

Fallible<void> add_role(PyRbacPolicyBuilder& self, const PyRole& role) {
  auto state = take(self.builder, kPolicyConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  // Unlike the other steps, this one puts the state back into self and returns no value:
  // `b.add_role(r)` leaves b usable, but the call cannot be chained. If the C++ step throws, self
  // stays empty and later calls report it as consumed. The role is read through a const reference,
  // so the same Python Role can go into several policies.
  self.builder = std::move(*state).add_role(role.role);
  return {};
}

Fallible<PyRbacPolicy> build(PyRbacPolicyBuilder& self) {
  auto state = take(self.builder, kPolicyConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  // A builder makes one policy: after `p = b.build()` a second `b.build()` finds the optional
  // empty and gets the kPolicyConsumed error.
  return PyRbacPolicy{std::move(*state).build()};
}

std::string builder_repr(const PyRbacPolicyBuilder& self) {
  return self.builder ? "RbacPolicyBuilder(active)" : "RbacPolicyBuilder(consumed)";
}

// ---- RoleBuilder

Fallible<PyRoleBuilder> description(PyRoleBuilder& self, std::string desc) {
  auto state = take(self.builder, kRoleConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  // The new object takes over the state. After `r2 = r.description("x")`, a call of
  // `r.permission(...)` gives "RoleBuilder already consumed", while r2 goes on.
  return PyRoleBuilder{std::move(*state).description(std::move(desc))};
}
Fallible<PyRoleBuilder> permission(PyRoleBuilder& self, std::string resource, std::string action) {
  auto state = take(self.builder, kRoleConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  return PyRoleBuilder{std::move(*state).permission(std::move(resource), std::move(action))};
}
Fallible<PyRoleBuilder> wildcard_permission(PyRoleBuilder& self, std::string resource) {
  auto state = take(self.builder, kRoleConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  return PyRoleBuilder{std::move(*state).wildcard_permission(std::move(resource))};
}
Fallible<PyRoleBuilder> global_wildcard(PyRoleBuilder& self) {
  auto state = take(self.builder, kRoleConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  return PyRoleBuilder{std::move(*state).global_wildcard()};
}
Fallible<PyRoleBuilder> inherits(PyRoleBuilder& self, std::string role_name) {
  auto state = take(self.builder, kRoleConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  // Just a name is passed on; nothing at this point looks up whether such a role has been added.
  return PyRoleBuilder{std::move(*state).inherits(std::move(role_name))};
}
Fallible<PyRbacPolicyBuilder> done(PyRoleBuilder& self) {
  auto state = take(self.builder, kRoleConsumed);
  if (!state) return std::unexpected(std::move(state.error()));
  // The role builder carries the policy state it got from `start_role`, so the parent comes back
  // as a new Python object; the one on which `role` was called stays consumed.
  return PyRbacPolicyBuilder{std::move(*state).done()};
}

std::string role_builder_repr(const PyRoleBuilder& self) {
  return self.builder ? "RoleBuilder(active)" : "RoleBuilder(consumed)";
}

constexpr const char* kPolicyDoc =
    "RBAC policy bundle wrapping an evaluator.\n\n"
    "Made through the builder or a preset factory method:\n\n"
    "    policy = (RbacPolicy.builder()\n"
    "              .role(\"viewer\").permission(\"docs\", \"read\").done()\n"
    "              .build())\n"
    "    policy = RbacPolicy.admin_all()\n"
    "    policy = RbacPolicy.read_write_readonly()\n"
    "    assert policy.evaluator().check(User(\"u\").with_role(\"viewer\"), \"docs\", \"read\")";

constexpr const char* kBuilderDoc =
    "Fluent RBAC policy builder.\n\n"
    "    policy = (RbacPolicy.builder()\n"
    "              .role(\"viewer\").permission(\"document\", \"read\").done()\n"
    "              .role(\"editor\").permission(\"document\", \"write\").inherits(\"viewer\").done()\n"
    "              .build())";

constexpr const char* kRoleBuilderDoc =
    "Nested role builder within a RbacPolicyBuilder.\n\n"
    "Call done() to return to the parent policy builder. Every step consumes the builder it is\n"
    "called on, so rebind at each step:\n\n"
    "    b = RbacPolicy.builder()\n"
    "    r = b.role(\"admin\")\n"
    "    r = r.global_wildcard()\n"
    "    b = r.done()\n"
    "    policy = b.build()";

constexpr const char* kThreeTierDoc =
    "Preset: three-tier hierarchy (admin, user, viewer).\n\n"
    "- viewer: read-only access to all resources\n"
    "- user: read and write access, inherits from viewer\n"
    "- admin: full access through the global wildcard";

}  // namespace rbac_policy_ops

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyRbacPolicy> PyClass<enterprise_security::PyRbacPolicy>::define() {
  using namespace enterprise_security::rbac_policy_ops;
  // No constructor is declared here; policies come from `build` and the two presets.
  return ClassDef<enterprise_security::PyRbacPolicy>("RbacPolicy", kPolicyDoc)
      .static_method<&builder>("builder", "Creates a new RbacPolicyBuilder.")
      .static_method<&admin_all>("admin_all", "Preset: single \"admin\" role with global wildcard permission.")
      .static_method<&read_write_readonly>("read_write_readonly", kThreeTierDoc)
      .method<&policy_evaluator>("evaluator", "Returns an RbacEvaluator from this policy.")
      .repr<&policy_repr>();
}

ClassDef<enterprise_security::PyRbacPolicyBuilder> PyClass<enterprise_security::PyRbacPolicyBuilder>::define() {
  using namespace enterprise_security::rbac_policy_ops;
  // Names in braces follow the order of the C++ parameters after self. `builder` and `done` are
  // the functions that produce this class.
  return ClassDef<enterprise_security::PyRbacPolicyBuilder>("RbacPolicyBuilder", kBuilderDoc)
      .method<&start_role>("role", "Start building a new role.", {"name"})
      .method<&add_role>("add_role", "Add a pre-built Role to the policy.", {"role"})
      .method<&build>("build", "Build the RbacPolicy from accumulated roles.")
      .repr<&builder_repr>();
}

ClassDef<enterprise_security::PyRoleBuilder> PyClass<enterprise_security::PyRoleBuilder>::define() {
  using namespace enterprise_security::rbac_policy_ops;
  // Each step but `done` returns this same class, which is what lets calls chain; `done` switches
  // the chain back to the policy builder.
  return ClassDef<enterprise_security::PyRoleBuilder>("RoleBuilder", kRoleBuilderDoc)
      .method<&description>("description", "Set a description for this role.", {"desc"})
      .method<&permission>("permission", "Add a permission to this role.", {"resource", "action"})
      .method<&wildcard_permission>("wildcard_permission", "Add a wildcard permission for a resource.", {"resource"})
      .method<&global_wildcard>("global_wildcard", "Add a global wildcard permission.")
      .method<&inherits>("inherits", "Set a role that this role inherits from.", {"role_name"})
      .method<&done>("done", "Finish this role and return to the parent policy builder.")
      .repr<&role_builder_repr>();
}

}  // namespace verided::py
