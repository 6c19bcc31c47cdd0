/*
 * Assembles role-based access policies from presets or through a chained builder, and makes roles
 * limited to one application. Starting a role moves the policy builder into a RoleBuilder, which
 * collects that role's parts and gives the policy builder back, with the role added, when done is
 * called. Presets and built policies both end in policy_of, which pairs the roles with an
 * evaluator made from them.
 */
#include "enterprise/rbac/builders.hpp"

#include "core/text_forms.hpp"

namespace verided::enterprise::rbac {

namespace {

Role preset_role(std::string name, std::string description, std::string action) {
  return Role::make(std::move(name)).with_description(std::move(description)).with_permission(Permission::make("*", std::move(action)));
}

RbacPolicy policy_of(std::vector<Role> roles) {
  // Must come before the return, which moves the roles away; in the other order the evaluator
  // would be built from an emptied list.
  auto evaluator = std::make_shared<const RbacEvaluator>(roles);
  return RbacPolicy(std::move(roles), std::move(evaluator));
}

// Spelled-out ranges keep the test to ASCII and independent of the locale.
bool is_app_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

Condition application_is(std::string_view app_id) {
  return {"application_id", ConditionOperator::Equals, core::Value::from_str(app_id)};
}

}  // namespace

RbacPolicy RbacPolicy::admin_all() { return policy_of({preset_role("admin", "Full administrative access", "*")}); }

// The user role names viewer as its parent instead of listing read again. Parents are given by
// name, so renaming viewer means changing both places.
RbacPolicy RbacPolicy::read_write_readonly() {
  return policy_of({preset_role("viewer", "Read-only access to all resources", "read"),
                    preset_role("user", "Read and write access", "write").with_parent("viewer"),
                    preset_role("admin", "Full administrative access", "*")});
}

// Moves this builder into the new RoleBuilder; it is usable again only as the value that done
// returns.
RoleBuilder RbacPolicyBuilder::role(std::string name) && { return RoleBuilder(std::move(name), std::move(*this)); }

RbacPolicyBuilder RbacPolicyBuilder::add_role(Role role) && {
  roles_.push_back(std::move(role));
  return std::move(*this);
}

RbacPolicy RbacPolicyBuilder::build() && { return policy_of(std::move(roles_)); }

RoleBuilder RoleBuilder::description(std::string text) && {
  description_ = std::move(text);
  return std::move(*this);
}
RoleBuilder RoleBuilder::permission(std::string resource, std::string action) && {
  permissions_.push_back(Permission::make(std::move(resource), std::move(action)));
  return std::move(*this);
}
RoleBuilder RoleBuilder::wildcard_permission(std::string resource) && {
  permissions_.push_back(Permission::wildcard(std::move(resource)));
  return std::move(*this);
}
RoleBuilder RoleBuilder::global_wildcard() && {
  // Qualified because the plain name would find this member function and not the one in the
  // namespace.
  permissions_.push_back(rbac::global_wildcard());
  return std::move(*this);
}
RoleBuilder RoleBuilder::inherits(std::string parent) && {
  inherits_.push_back(std::move(parent));
  return std::move(*this);
}

// Without this call the collected role is not added to any policy. It empties the role builder, so
// start the next role from the returned policy builder.
RbacPolicyBuilder RoleBuilder::done() && {
  Role role = Role::make(std::move(name_));
  role.description = std::move(description_);
  for (Permission& p : permissions_) role.permissions.insert(std::move(p));
  role.inherits = std::move(inherits_);
  parent_.roles_.push_back(std::move(role));
  return std::move(parent_);
}

// The id is placed inside names such as "app:<id>:*", where a colon or asterisk of its own would
// change the shape of the resource pattern. The check stops at the first bad character, but the
// message quotes the whole id.
Result<void, std::string> validate_app_id(std::string_view app_id) {
  if (app_id.empty()) return std::unexpected(std::string("app_id must not be empty"));
  for (char c : app_id)
    if (!is_app_id_char(c))
      return std::unexpected("app_id " + core::text_forms::string_debug(app_id) +
                             " contains invalid characters; only alphanumeric, dashes, and underscores are allowed");
  return {};
}

// For the id "crm" this gives the role "app_admin:crm" with every action on "app:crm:*". The
// condition also ties the permission to an application_id equal to "crm".
Result<Role, std::string> app_admin_role(std::string_view app_id) {
  if (auto ok = validate_app_id(app_id); !ok) return std::unexpected(ok.error());
  const std::string id(app_id);
  return Role::make("app_admin:" + id)
      .with_description("Full access to application " + id)
      .with_permission(Permission::make("app:" + id + ":*", "*").with_condition(application_is(id)));
}

// For "crm", both permissions name exactly "app:crm:agents", with no trailing wildcard. Conditions
// belong to a permission and not to the role, so each one carries its own.
Result<Role, std::string> app_operator_role(std::string_view app_id) {
  if (auto ok = validate_app_id(app_id); !ok) return std::unexpected(ok.error());
  const std::string id(app_id);
  const std::string agents = "app:" + id + ":agents";
  return Role::make("app_operator:" + id)
      .with_description("Invoke and list access to application " + id + " agents")
      .with_permission(Permission::make(agents, "invoke").with_condition(application_is(id)))
      .with_permission(Permission::make(agents, "list").with_condition(application_is(id)));
}

}  // namespace verided::enterprise::rbac
