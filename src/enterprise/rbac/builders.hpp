// Building RBAC policies: a fluent policy builder whose role builders hand it back when a
// role is done, two preset policies, and the per-application admin and operator roles,
// whose permissions hold only when the context names the application. Plain values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "enterprise/rbac/rbac.hpp"

namespace verided::enterprise::rbac {

class RbacPolicy {
 public:
  RbacPolicy(std::vector<Role> roles, std::shared_ptr<const RbacEvaluator> evaluator)
      : roles_(std::move(roles)), shared_(std::move(evaluator)) {}

  // One role "admin" with every action on every resource.
  static RbacPolicy admin_all();
  // "viewer" reads, "user" writes and inherits viewer, "admin" does everything.
  static RbacPolicy read_write_readonly();

  const std::vector<Role>& roles() const { return roles_; }
  const std::shared_ptr<const RbacEvaluator>& shared_evaluator() const { return shared_; }
  // A new evaluator from copies of the roles.
  RbacEvaluator evaluator() const { return RbacEvaluator(roles_); }

 private:
  std::vector<Role> roles_;
  std::shared_ptr<const RbacEvaluator> shared_;
};

class RoleBuilder;

class RbacPolicyBuilder {
 public:
  RoleBuilder role(std::string name) &&;
  RbacPolicyBuilder add_role(Role role) &&;
  RbacPolicy build() &&;

 private:
  friend class RoleBuilder;
  std::vector<Role> roles_;
};

class RoleBuilder {
 public:
  RoleBuilder description(std::string text) &&;
  RoleBuilder permission(std::string resource, std::string action) &&;
  RoleBuilder wildcard_permission(std::string resource) &&;
  RoleBuilder global_wildcard() &&;
  RoleBuilder inherits(std::string parent) &&;
  // The role (first of two equal permissions kept) appended to the parent, which is returned.
  RbacPolicyBuilder done() &&;

 private:
  friend class RbacPolicyBuilder;
  RoleBuilder(std::string name, RbacPolicyBuilder parent) : name_(std::move(name)), parent_(std::move(parent)) {}

  std::string name_;
  std::optional<std::string> description_;
  std::vector<Permission> permissions_;
  std::vector<std::string> inherits_;
  RbacPolicyBuilder parent_;
};

// The id check of the application roles: letters, digits, '-' and '_' only.
Result<void, std::string> validate_app_id(std::string_view app_id);
// "app_admin:{id}": every action on "app:{id}:*" while the context names the application.
Result<Role, std::string> app_admin_role(std::string_view app_id);
// "app_operator:{id}": invoke and list on "app:{id}:agents" under the same condition.
Result<Role, std::string> app_operator_role(std::string_view app_id);

}  // namespace verided::enterprise::rbac
