/*
 * Decides whether a user may perform an action on a resource, and explains the decision. The
 * user's attributes and the caller's context are merged, then direct permissions are tried, then
 * those of the roles that resolve reaches through inheritance. A permission grants when its
 * patterns match and its conditions hold against the merged map. explain repeats the logic of
 * check_with_context step by step, so a change of order or merging in one has to be made in the
 * other. Checks do not need validate_hierarchy to have run, because resolve skips repeated names.
 */
#include "enterprise/rbac/rbac.hpp"

#include "enterprise/abac/abac.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_set>

namespace verided::enterprise::rbac {

namespace {

// The colon is part of the match, so a prefix cannot run into a longer name: "app:7:*" covers
// "app:7:agents" and the literal "app:7:*", but not "app:7", "app:7:" or "app:70:agents".
bool resource_matches(std::string_view pattern, std::string_view resource) {
  if (pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.ends_with(":*")) {
    if (resource == pattern) return true;
    const std::string_view base = pattern.substr(0, pattern.size() - 2);
    return resource.size() > base.size() + 1 && resource.starts_with(base) && resource[base.size()] == ':';
  }
  return pattern == resource;
}

std::string permission_text(const Permission& p) { return p.resource + "." + p.action; }

// The attribute operator of the same meaning, whose three-valued answer the condition
// reads: only a definite true grants.
abac::AbacOperator abac_operator(ConditionOperator op) {
  switch (op) {
    case ConditionOperator::Equals: return abac::AbacOperator::Equals;
    case ConditionOperator::NotEquals: return abac::AbacOperator::NotEquals;
    case ConditionOperator::In: return abac::AbacOperator::InList;
    case ConditionOperator::StartsWith: return abac::AbacOperator::StartsWith;
  }
  return abac::AbacOperator::Equals;
}

}  // namespace

bool Condition::evaluate(const core::ValueMap& context) const {
  return abac::operator_truth(abac_operator(op), context.find(key), value).is_true();
}

Permission Permission::with_condition(Condition c) && {
  if (!conditions) conditions.emplace();
  conditions->push_back(std::move(c));
  return std::move(*this);
}

bool Permission::matches(std::string_view r, std::string_view a) const {
  return resource_matches(resource, r) && (action == "*" || action == a);
}

bool Permission::conditions_hold(const core::ValueMap& context) const {
  // No list and an empty list both hold, so such a permission grants on its patterns alone. With
  // several conditions, all must hold.
  if (!conditions) return true;
  return std::all_of(conditions->begin(), conditions->end(), [&](const Condition& c) { return c.evaluate(context); });
}

Permission global_wildcard() { return Permission::make("*", "*"); }

Role Role::make(std::string name) {
  Role r;
  r.name = std::move(name);
  return r;
}
Role Role::with_permission(Permission p) && {
  // The set compares resource and action but not conditions, so a second permission for the same
  // pair with other conditions is dropped, not added as an alternative.
  permissions.insert(std::move(p));
  return std::move(*this);
}
Role Role::with_description(std::string d) && {
  description = std::move(d);
  return std::move(*this);
}
Role Role::with_parent(std::string parent) && {
  inherits.push_back(std::move(parent));
  return std::move(*this);
}

User User::make(std::string user_id) {
  User u;
  u.user_id = std::move(user_id);
  return u;
}
User User::with_role(std::string role) && {
  roles.push_back(std::move(role));
  return std::move(*this);
}
User User::with_direct_permission(Permission p) && {
  direct_permissions.insert(std::move(p));
  return std::move(*this);
}
User User::with_attribute(std::string_view key, core::Value value) && {
  attributes.insert(core::SharedText(key), std::move(value));
  return std::move(*this);
}

core::ValueMap merged_context(const User& user, const core::ValueMap& context) {
  core::ValueMap merged = user.attributes;
  for (const auto& [key, value] : context) merged.insert(key, value);
  return merged;
}

void RbacEvaluator::add_role(Role role) {
  std::string name = role.name;
  roles_.insert_or_assign(std::move(name), std::move(role));
}

void RbacEvaluator::add_roles(std::vector<Role> roles) {
  for (Role& r : roles) add_role(std::move(r));
}

const Role* RbacEvaluator::role(std::string_view name) const {
  // The pointer handed out stays valid while the role is held, even when adding others rehashes
  // the map.
  auto it = roles_.find(std::string(name));
  return it == roles_.end() ? nullptr : &it->second;
}

// Breadth-first walk over names. The views in the queue and the visited set point into strings of
// the user and the stored roles, so neither may change meanwhile. Roles {a, b} with a inheriting c
// come out as a, b, c.
std::vector<const Role*> RbacEvaluator::resolve(const User& user) const {
  std::vector<const Role*> out;
  std::deque<std::string_view> queue;
  std::unordered_set<std::string_view> visited;
  const auto offer = [&](const std::string& name) {
    // Marking a name when it is queued, not when it is taken out, keeps duplicates out and ends
    // the walk on a cycle.
    if (visited.insert(name).second) queue.push_back(name);
  };
  for (const std::string& name : user.roles) offer(name);
  while (!queue.empty()) {
    const Role* found = role(queue.front());
    queue.pop_front();
    // A name with no role behind it grants nothing and raises no error.
    if (found == nullptr) continue;
    out.push_back(found);
    for (const std::string& parent : found->inherits) offer(parent);
  }
  return out;
}

bool RbacEvaluator::check(const User& user, std::string_view resource, std::string_view action) const {
  return check_with_context(user, resource, action, {});
}

bool RbacEvaluator::check_app_permission(const User& user, std::string_view app_id, std::string_view resource,
                                         std::string_view action) const {
  return check_with_context(user, resource, action, core::ValueMap{{"application_id", core::Value::from_str(app_id)}});
}

bool RbacEvaluator::check_with_context(const User& user, std::string_view resource, std::string_view action,
                                       const core::ValueMap& context) const {
  const core::ValueMap merged = merged_context(user, context);
  const auto grants = [&](const Permission& p) { return p.matches(resource, action) && p.conditions_hold(merged); };
  if (std::any_of(user.direct_permissions.begin(), user.direct_permissions.end(), grants)) return true;
  // Inserting in resolve order lets the nearest role's permission stand for its resource and
  // action. If editor may read docs when region equals eu, and its parent viewer may read docs
  // unconditionally, an editor with region us is denied. Direct permissions stay out of this set,
  // so one that fails does not block a role's.
  PermissionSet reachable;
  for (const Role* r : resolve(user)) reachable.insert(r->permissions.begin(), r->permissions.end());
  return std::any_of(reachable.begin(), reachable.end(), grants);
}

PermissionExplanation RbacEvaluator::explain(const User& user, std::string_view resource, std::string_view action,
                                             const core::ValueMap& context) const {
  const core::ValueMap merged = merged_context(user, context);
  PermissionExplanation out;
  const auto granted = [&](const Permission& p, std::optional<std::string> source) {
    out.allowed = true;
    out.matching_permission = p;
    out.role_source = std::move(source);
    out.condition_failures.clear();
    return out;
  };
  for (const Permission& p : user.direct_permissions) {
    if (!p.matches(resource, action)) continue;
    if (p.conditions_hold(merged)) return granted(p, std::nullopt);
    out.condition_failures.push_back("direct permission " + permission_text(p) + " matched but conditions failed");
  }
  // The check keeps, of two reachable permissions with the same resource and action, the
  // one met first; a later one can never grant, so it is reported as shadowed.
  std::map<std::pair<std::string_view, std::string_view>, const Role*> first_met;
  for (const Role* r : resolve(user)) {
    for (const Permission& p : r->permissions) {
      // The pair is claimed before matching and conditions are looked at, as the set in
      // check_with_context does, so a permission whose conditions fail still shadows later ones.
      const auto [earlier, first] = first_met.try_emplace({p.resource, p.action}, r);
      if (!first) {
        if (p.matches(resource, action))
          out.condition_failures.push_back("role '" + r->name + "' permission " + permission_text(p) +
                                           " is shadowed by role '" + earlier->second->name + "'");
        continue;
      }
      if (!p.matches(resource, action)) continue;
      if (p.conditions_hold(merged)) return granted(p, r->name);
      out.condition_failures.push_back("role '" + r->name + "' permission " + permission_text(p) +
                                       " matched but conditions failed");
    }
  }
  // Denied here. An empty failure list means that no permission matched at all.
  return out;
}

// Depth-first search along the parents. With a inheriting b and b inheriting a, both are marked
// false, then b finds a still false and names it the culprit. A grandparent shared by two parents
// is already true at the second visit and is skipped.
bool RbacEvaluator::on_cycle(const Role& start, std::unordered_map<std::string_view, bool>& done,
                             std::string& culprit) const {
  // done[name] is false while the role is on the current path, true once fully walked.
  done[start.name] = false;
  for (const std::string& parent : start.inherits) {
    const Role* next = role(parent);
    if (next == nullptr) continue;
    auto state = done.find(next->name);
    if (state != done.end()) {
      if (!state->second) {
        culprit = next->name;
        return true;
      }
      continue;
    }
    if (on_cycle(*next, done, culprit)) return true;
  }
  done[start.name] = true;
  return false;
}

// One map serves all starting roles, so a role already walked is not walked again. Which role of a
// cycle is named depends on the unordered map's iteration order.
Result<void, EnterpriseError> RbacEvaluator::validate_hierarchy() const {
  std::unordered_map<std::string_view, bool> done;
  std::string culprit;
  for (const auto& [name, r] : roles_) {
    if (done.contains(r.name)) continue;
    if (on_cycle(r, done, culprit))
      return std::unexpected(EnterpriseError(EnterpriseError::Kind::CircularRoleInheritance,
                                             "cycle detected involving role '" + culprit + "'"));
  }
  return {};
}

}  // namespace verided::enterprise::rbac
