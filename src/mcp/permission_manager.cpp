/*
 * Answers whether a tool call may go ahead by looking up the caller's scopes in a table from scope
 * to granted tools, and keeps that table current. authorize_tool_call settles which scopes count
 * and hands them to check_tool, which takes its verdict from is_allowed and logs it. The table's
 * mutex is not recursive, so a method that holds it must not call another that locks; check_tool
 * and replace_tool_scopes therefore take no lock themselves.
 */
#include "mcp/permission_manager.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::mcp {

using core::json::Json;
using observability::Level;

namespace {

constexpr std::string_view kPermissionTarget = "verided_mcp::auth::permission_manager";

// With std::equal_to<> beside it, is_transparent lets find and contains take a string_view without
// building a std::string for each lookup.
struct PermissionTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using ToolSet = std::unordered_set<std::string, PermissionTextHash, std::equal_to<>>;
using ScopeTable = std::unordered_map<std::string, ToolSet, PermissionTextHash, std::equal_to<>>;

// The fields are built only when some sink takes the level: the check runs on every
// tool call, and its debug events are usually off.
template <class Fields>
void permission_event(Level level, std::string_view message, Fields fields) {
  if (!observability::enabled(level)) return;
  observability::emit(level, kPermissionTarget, message, fields());
}

using FieldList = std::vector<observability::Field>;

observability::Field tool_field(std::string_view tool) { return {"tool", std::string(tool)}; }
observability::Field count_field(std::string_view name, std::size_t n) { return {std::string(name), std::to_string(n)}; }

// Expects an array; both callers test is_array first. Elements that are not strings are skipped
// rather than refused, so ["a", 3, "b"] gives a and b, and duplicates stay in.
std::vector<std::string> permission_string_elements(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array.as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

// The scopes a caller states in the request: "scopes" when it is an array, else
// "metadata"."scopes" when that is one.
std::vector<std::string> self_asserted_scopes(const Json& params) {
  if (!params.is_object()) return {};
  // An array here wins even when empty: {"scopes": [], "metadata": {"scopes": ["x"]}} yields no
  // scopes. A "scopes" of another type falls through to the metadata.
  if (const Json* scopes = params.find("scopes"); scopes != nullptr && scopes->is_array())
    return permission_string_elements(*scopes);
  const Json* metadata = params.find("metadata");
  const Json* scopes = metadata != nullptr && metadata->is_object() ? metadata->find("scopes") : nullptr;
  if (scopes != nullptr && scopes->is_array()) return permission_string_elements(*scopes);
  return {};
}

}  // namespace

struct PermissionManager::Table {
  mutable std::shared_mutex mu;
  ScopeTable tools_by_scope;

  // Under the write lock: makes `scopes` exactly the grants of `tool`; the number of
  // scopes that granted it before, or none when nothing changed.
  std::optional<std::size_t> replace(std::string_view tool, const ToolSet& scopes) {
    std::unique_lock lock(mu);
    // Names are copied because the loop below may erase the very entries they came from. The map
    // has no index by tool, so every scope is scanned.
    std::vector<std::string> current;
    for (const auto& [scope, tools] : tools_by_scope)
      if (tools.contains(tool)) current.push_back(scope);
    // Both sides hold distinct names, so equal sizes plus containment one way prove the sets
    // equal. With {a, b} held and {a, c} wanted the sizes match, but b is not wanted, so the
    // replacement goes on.
    const bool same = current.size() == scopes.size() &&
                      std::all_of(current.begin(), current.end(), [&](const std::string& s) { return scopes.contains(s); });
    if (same) return std::nullopt;
    // Every old grant goes, even one that is wanted again, and the last loop puts it back. Going
    // from {a, b} to {b, c} strips a and b, adds b and c, and returns 2; the write lock hides the
    // gap from readers.
    for (const std::string& scope : current) {
      auto it = tools_by_scope.find(scope);
      it->second.erase(it->second.find(tool));
      if (it->second.empty()) tools_by_scope.erase(it);
    }
    for (const std::string& scope : scopes) tools_by_scope[scope].emplace(tool);
    return current.size();
  }
};

PermissionManager::PermissionManager() : table_(std::make_shared<Table>()) {}

void PermissionManager::register_tool(std::string_view scope, std::string_view tool) {
  std::unique_lock lock(table_->mu);
  table_->tools_by_scope[std::string(scope)].emplace(tool);
}

void PermissionManager::register_many(std::string_view scope, const std::vector<std::string>& tools) {
  std::unique_lock lock(table_->mu);
  ToolSet& granted = table_->tools_by_scope[std::string(scope)];
  for (const std::string& tool : tools) granted.insert(tool);
}

bool PermissionManager::replace_tool_scopes(std::string_view tool, const std::vector<std::string>& scopes) {
  const ToolSet wanted(scopes.begin(), scopes.end());
  // An optional holding 0 means a first grant, which is a change; only an empty optional means the
  // sets already matched.
  const auto previous = table_->replace(tool, wanted);
  if (!previous) return false;
  permission_event(Level::Info, "permission.tool_scopes_replaced", [&] {
    return FieldList{count_field("previous_scope_count", *previous), count_field("scope_count", wanted.size())};
  });
  return true;
}

// An empty wanted set equals the current one exactly when no scope grants the tool, which gives
// the false result.
bool PermissionManager::revoke_tool(std::string_view tool) { return replace_tool_scopes(tool, {}); }

void PermissionManager::clear() {
  std::unique_lock lock(table_->mu);
  table_->tools_by_scope.clear();
}

bool PermissionManager::is_allowed(const std::vector<std::string>& scopes, std::string_view tool) const {
  if (scopes.empty()) return false;
  std::shared_lock lock(table_->mu);
  for (const std::string& scope : scopes) {
    auto it = table_->tools_by_scope.find(scope);
    if (it != table_->tools_by_scope.end() && it->second.contains(tool)) return true;
  }
  return false;
}

ToolPermission PermissionManager::check_tool(const std::vector<std::string>& scopes, std::string_view tool,
                                             bool quiet) const {
  const bool allowed = is_allowed(scopes, tool);
  if (!quiet)
    permission_event(allowed ? Level::Debug : Level::Warn, allowed ? "permission.tool_allowed" : "permission.tool_denied",
                     [&] { return FieldList{tool_field(tool), count_field("scope_count", scopes.size())}; });
  // Duplicates in the presented list are counted, so {a, a} reports 2.
  return allowed ? ToolPermission::allowed() : ToolPermission::denied(std::string(tool), scopes.size());
}

std::unordered_set<std::string> PermissionManager::tools_for_scope(std::string_view scope) const {
  std::shared_lock lock(table_->mu);
  auto it = table_->tools_by_scope.find(scope);
  if (it == table_->tools_by_scope.end()) return {};
  // Copies the names out while the lock is held, so the caller's set does not follow later
  // changes.
  return {it->second.begin(), it->second.end()};
}

std::size_t PermissionManager::scope_count() const {
  std::shared_lock lock(table_->mu);
  return table_->tools_by_scope.size();
}

std::string ToolPermission::text() const {
  switch (kind) {
    case Kind::NotConfigured: return "permission not configured";
    case Kind::Allowed: return "permission allowed";
    case Kind::Unauthenticated: return "permission denied: caller unauthenticated";
    case Kind::Denied: return fmt::format("permission denied for tool '{}' (scope_count={})", tool, scope_count);
  }
  return {};
}

ToolPermission authorize_tool_call(const PermissionManager* manager, const CallerIdentity* identity,
                                   const Json& params, bool allow_self_asserted, std::string_view tool, bool quiet) {
  if (manager == nullptr) {
    if (!quiet) permission_event(Level::Debug, "permission.not_configured", [&] { return FieldList{tool_field(tool)}; });
    return ToolPermission::not_configured();
  }
  if (identity == nullptr && !allow_self_asserted) {
    if (!quiet)
      permission_event(Level::Warn, "mcp.permissions.caller_unauthenticated_denied",
                       [&] { return FieldList{tool_field(tool)}; });
    return ToolPermission::unauthenticated();
  }
  // A verified identity always decides; the body's claims are a test posture only.
  const std::vector<std::string> scopes = identity != nullptr ? identity->scopes : self_asserted_scopes(params);
  if (!quiet)
    permission_event(Level::Debug, "mcp.permissions.scopes_resolved", [&] {
      return FieldList{count_field("scope_count", scopes.size()),
                       {"source", identity != nullptr ? "verified" : "self_asserted"}};
    });
  // An identity without scopes, or a request that states none, ends here as Denied with a count of
  // 0, not as Unauthenticated.
  return manager->check_tool(scopes, tool, quiet);
}

}  // namespace verided::mcp
