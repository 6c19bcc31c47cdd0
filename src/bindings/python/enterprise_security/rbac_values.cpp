/*
 * Implements the Python values of role-based access control and the factory functions for roles
 * tied to one application. A step that changes a value copies the record out of a const object,
 * runs the C++ step on the copy and wraps the result, so the source stays as it was. Values are
 * linked in two ways: permissions are handed to a role or user as whole records, while a role's
 * parents and a user's roles are given by name. Application roles come from a C++ factory that can
 * refuse, and a refusal turns into a ValueError.
 */
#include "bindings/python/enterprise_security/rbac_values.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/text_forms.hpp"
#include "enterprise/rbac/builders.hpp"

namespace verided::py::enterprise_security {

namespace rbac_values_ops {

namespace rbac = verided::enterprise::rbac;

// ---- Permission

PyPermission make_permission(std::string resource, std::string action) {
  return {rbac::Permission::make(std::move(resource), std::move(action))};
}
PyPermission wildcard(std::string resource) { return {rbac::Permission::wildcard(std::move(resource))}; }
// Without the rbac:: qualifier the name would find this very function and recurse.
PyPermission global_wildcard() { return {rbac::global_wildcard()}; }
bool permission_matches(const PyPermission& self, std::string_view resource, std::string_view action) {
  return self.permission.matches(resource, action);
}
std::string permission_repr(const PyPermission& self) {
  return fmt::format("Permission({}, {})", core::text_forms::string_debug(self.permission.resource),
                     core::text_forms::string_debug(self.permission.action));
}

// ---- Role

PyRole make_role(std::string name) { return {rbac::Role::make(std::move(name))}; }
PyRole role_with_description(const PyRole& self, std::string description) {
  // The C++ steps run on an rvalue, and self is const because other Python references may hold the
  // same object; hence the copy, which is then consumed.
  rbac::Role copy = self.role;
  return {std::move(copy).with_description(std::move(description))};
}
PyRole role_with_permission(const PyRole& self, const PyPermission& permission) {
  rbac::Role copy = self.role;
  // permission is const too, so the role receives a copy and one Permission can be given to many
  // roles and users.
  return {std::move(copy).with_permission(permission.permission)};
}
PyRole role_inherits(const PyRole& self, std::string parent_role) {
  rbac::Role copy = self.role;
  // The parent is passed by name; this step does not look it up, so the parent role may be created
  // later.
  return {std::move(copy).with_parent(std::move(parent_role))};
}
std::string role_name(const PyRole& self) { return self.role.name; }
// Shows sizes, not contents: two entries in `permissions` and one in `inherits` print as
// permissions=2, inherits=1. The description is left out.
std::string role_repr(const PyRole& self) {
  return fmt::format("Role({}, permissions={}, inherits={})", core::text_forms::string_debug(self.role.name),
                     self.role.permissions.size(), self.role.inherits.size());
}

// ---- User

PyUser make_user(std::string user_id) { return {rbac::User::make(std::move(user_id))}; }
PyUser user_with_role(const PyUser& self, std::string role_name) {
  rbac::User copy = self.user;
  // As with a parent, only the role's name reaches the user, so a name without a matching role
  // raises no error here.
  return {std::move(copy).with_role(std::move(role_name))};
}
PyUser user_with_direct_permission(const PyUser& self, const PyPermission& permission) {
  rbac::User copy = self.user;
  return {std::move(copy).with_direct_permission(permission.permission)};
}
PyUser user_with_attribute(const PyUser& self, std::string key, core::Value value) {
  rbac::User copy = self.user;
  return {std::move(copy).with_attribute(key, std::move(value))};
}
std::string user_id(const PyUser& self) { return self.user.user_id; }
// Direct permissions and attributes do not appear, so two users with the same ID and the same
// number of roles print alike even if their rights differ.
std::string user_repr(const PyUser& self) {
  return fmt::format("User({}, roles={})", core::text_forms::string_debug(self.user.user_id), self.user.roles.size());
}

// ---- Application roles

std::expected<PyRole, ErrorValue> application_role(Result<rbac::Role, std::string> made) {
  // The factory reports a refusal as plain text; prefixed, it becomes the message of a ValueError.
  // For the reason "x" the message is "invalid app_id: x". The test must precede the dereference
  // below, which needs a made role.
  if (!made) return std::unexpected(value_error("invalid app_id: " + made.error()));
  return PyRole{std::move(*made)};
}
// The ID is not examined here; the C++ factory decides whether it is acceptable. The rbac::
// qualifier picks that factory and not this function of the same name.
std::expected<PyRole, ErrorValue> app_admin_role(std::string app_id) {
  return application_role(rbac::app_admin_role(app_id));
}
std::expected<PyRole, ErrorValue> app_operator_role(std::string app_id) {
  return application_role(rbac::app_operator_role(app_id));
}

constexpr const char* kAppAdminDoc =
    "Create an application admin role with full access to the specified application.\n\n"
    "The role is named \"app_admin:{app_id}\" and holds one permission: every action (\"*\") on\n"
    "\"app:{app_id}:*\", granted while the context's \"application_id\" equals app_id.\n\n"
    "    evaluator.add_role(app_admin_role(\"my-app\"))";
constexpr const char* kAppOperatorDoc =
    "Create an application operator role with invoke and list access.\n\n"
    "The role is named \"app_operator:{app_id}\" and holds two permissions on\n"
    "\"app:{app_id}:agents\", the actions \"invoke\" and \"list\", each granted while the\n"
    "context's \"application_id\" equals app_id.\n\n"
    "    evaluator.add_role(app_operator_role(\"my-app\"))";

}  // namespace rbac_values_ops

// CPython function objects keep the pointer to their PyMethodDef instead of copying the record, so
// what is returned must outlive the function made from it.
PyMethodDef* app_admin_role_def() {
  using namespace rbac_values_ops;
  return function_def<&app_admin_role>("app_admin_role", kAppAdminDoc, {"app_id"});
}
PyMethodDef* app_operator_role_def() {
  using namespace rbac_values_ops;
  return function_def<&app_operator_role>("app_operator_role", kAppOperatorDoc, {"app_id"});
}

}  // namespace verided::py::enterprise_security

namespace verided::py {

ClassDef<enterprise_security::PyPermission> PyClass<enterprise_security::PyPermission>::define() {
  using namespace enterprise_security::rbac_values_ops;
  return ClassDef<enterprise_security::PyPermission>(
             "Permission",
             "A resource/action permission.\n\n"
             "    Permission(\"users\", \"read\")      # one action on one resource\n"
             "    Permission.wildcard(\"users\")     # every action on \"users\"\n"
             "    Permission.global_wildcard()     # every action on every resource")
      .constructor<&make_permission>({"resource", "action"})
      .static_method<&wildcard>("wildcard", "Creates a wildcard permission (all actions) for a resource.",
                                {"resource"})
      .static_method<&global_wildcard>("global_wildcard",
                                       "Creates a global wildcard permission (all actions on all resources).")
      .method<&permission_matches>("matches", "Check if this permission matches a resource/action pair.",
                                   {"resource", "action"})
      .repr<&permission_repr>()
      .str<&permission_repr>();
}

ClassDef<enterprise_security::PyRole> PyClass<enterprise_security::PyRole>::define() {
  using namespace enterprise_security::rbac_values_ops;
  // `name` is the one getter and there are no setters, so a changed role comes from the steps, as
  // a new object.
  return ClassDef<enterprise_security::PyRole>(
             "Role",
             "A named role with permissions and optional inheritance.\n\n"
             "    editor = (Role(\"editor\")\n"
             "              .with_permission(Permission(\"docs\", \"read\"))\n"
             "              .with_permission(Permission(\"docs\", \"write\"))\n"
             "              .inherits(\"viewer\"))")
      .constructor<&make_role>({"name"})
      .method<&role_with_description>("with_description", "Set a description for this role.", {"description"})
      .method<&role_with_permission>("with_permission", "Add a permission to this role.", {"permission"})
      .method<&role_inherits>("inherits", "Set this role to inherit from another role.", {"parent_role"})
      .getter<&role_name>("name", "The role name.")
      .repr<&role_repr>();
}

ClassDef<enterprise_security::PyUser> PyClass<enterprise_security::PyUser>::define() {
  using namespace enterprise_security::rbac_values_ops;
  // No str entry is given here or for Role; Python's str() then falls back on repr().
  return ClassDef<enterprise_security::PyUser>(
             "User",
             "A user with assigned roles, direct permissions, and attributes.\n\n"
             "    alice = User(\"alice\").with_role(\"editor\").with_attribute(\"department\", \"eng\")")
      .constructor<&make_user>({"user_id"})
      .method<&user_with_role>("with_role", "Assign a role to this user.", {"role_name"})
      .method<&user_with_direct_permission>("with_direct_permission", "Add a direct permission to this user.",
                                            {"permission"})
      .method<&user_with_attribute>("with_attribute", "Set an attribute on this user.", {"key", "value"})
      .getter<&user_id>("user_id", "The user ID.")
      .repr<&user_repr>();
}

}  // namespace verided::py
