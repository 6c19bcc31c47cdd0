// Role-based access control: permissions on resource and action patterns (with "*" and
// "prefix:*" wildcards) and optional attribute conditions; roles that inherit from other
// roles; users holding role names, direct permissions and attributes; an evaluator that
// checks and explains access and checks the hierarchy for cycles. Roles are resolved
// breadth first, each reachable role once, so cycles cannot hang a check. Conditions read
// the user's attributes overridden by the caller's context: the context must come from the
// server, never from the request. Plain values; checks only read the evaluator.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "core/value.hpp"
#include "enterprise/enterprise_error.hpp"

namespace verided::enterprise::rbac {

enum class ConditionOperator : std::uint8_t { Equals, NotEquals, In, StartsWith };

struct Condition {
  std::string key;
  ConditionOperator op = ConditionOperator::Equals;
  core::Value value;

  // Whether the condition grants: the attribute operator of the same meaning answers it
  // three-valued (abac.hpp), and only a definite true grants. A missing attribute, or one of
  // a kind the operator does not compare, grants under no operator, `NotEquals` included;
  // integers and floats compare as numbers.
  bool evaluate(const core::ValueMap& context) const;
};

struct Permission {
  std::string resource;
  std::string action;
  std::optional<std::vector<Condition>> conditions;

  static Permission make(std::string resource, std::string action) { return {std::move(resource), std::move(action), {}}; }
  // Every action on one resource.
  static Permission wildcard(std::string resource) { return make(std::move(resource), "*"); }
  Permission with_condition(Condition c) &&;

  bool matches(std::string_view resource, std::string_view action) const;
  bool conditions_hold(const core::ValueMap& context) const;
};

// Every action on every resource.
Permission global_wildcard();

// Permissions are one when resource and action are; ordered by resource, then action.
struct PermissionOrder {
  bool operator()(const Permission& a, const Permission& b) const {
    return a.resource != b.resource ? a.resource < b.resource : a.action < b.action;
  }
};
using PermissionSet = std::set<Permission, PermissionOrder>;

struct Role {
  std::string name;
  std::optional<std::string> description;
  PermissionSet permissions;
  std::vector<std::string> inherits;
  core::ValueMap attributes;

  static Role make(std::string name);
  // An identity already held keeps its first permission.
  Role with_permission(Permission p) &&;
  Role with_description(std::string d) &&;
  Role with_parent(std::string parent) &&;
};

struct User {
  std::string user_id;
  std::vector<std::string> roles;
  PermissionSet direct_permissions;
  core::ValueMap attributes;

  static User make(std::string user_id);
  User with_role(std::string role) &&;
  User with_direct_permission(Permission p) &&;
  User with_attribute(std::string_view key, core::Value value) &&;
};

struct PermissionExplanation {
  bool allowed = false;
  std::optional<Permission> matching_permission;
  std::optional<std::string> role_source;  // absent for a direct permission
  std::vector<std::string> condition_failures;
};

class RbacEvaluator {
 public:
  RbacEvaluator() = default;
  explicit RbacEvaluator(std::vector<Role> roles) { add_roles(std::move(roles)); }

  // A role already held under the name is replaced.
  void add_role(Role role);
  void add_roles(std::vector<Role> roles);
  const Role* role(std::string_view name) const;
  std::size_t role_count() const { return roles_.size(); }

  bool check(const User& user, std::string_view resource, std::string_view action) const;
  bool check_with_context(const User& user, std::string_view resource, std::string_view action,
                          const core::ValueMap& context) const;
  bool check_app_permission(const User& user, std::string_view app_id, std::string_view resource,
                            std::string_view action) const;
  // The same decision as the check, with the permission and role that granted it, or the
  // matching permissions whose conditions failed or which an earlier role's permission of
  // the same resource and action shadowed.
  PermissionExplanation explain(const User& user, std::string_view resource, std::string_view action,
                                const core::ValueMap& context) const;
  // CircularRoleInheritance "cycle detected involving role '{}'" when a role lies on a cycle.
  Result<void, EnterpriseError> validate_hierarchy() const;

 private:
  // The reachable roles, nearest first, each once.
  std::vector<const Role*> resolve(const User& user) const;
  bool on_cycle(const Role& start, std::unordered_map<std::string_view, bool>& done, std::string& culprit) const;

  std::unordered_map<std::string, Role> roles_;
};

// The user's attributes with the context's entries inserted over them.
core::ValueMap merged_context(const User& user, const core::ValueMap& context);

}  // namespace verided::enterprise::rbac
