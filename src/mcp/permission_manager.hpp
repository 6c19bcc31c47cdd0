// Fine-grained tool authorisation: scope names mapped to the tools each scope lets a caller
// invoke. A caller may call a tool when at least one of its scopes grants it; everything
// else is denied, so a fresh manager denies every tool. Matching is exact and
// case-sensitive: no wildcards, prefixes or scope hierarchies.
//
// A PermissionManager is a handle: copies share one table. Readers take the table's read
// lock and run in parallel; writers take the write lock once per operation, so a
// replacement is atomic with respect to readers. Events are emitted after the lock is
// released.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/json.hpp"
#include "mcp/caller_identity.hpp"

namespace verided::mcp {

// The outcome of one permission check. Callers let the call through on NotConfigured and
// Allowed and refuse it on the other two.
struct ToolPermission {
  enum class Kind : std::uint8_t { NotConfigured, Allowed, Unauthenticated, Denied };

  Kind kind = Kind::NotConfigured;
  std::string tool;             // Denied: the tool asked for
  std::size_t scope_count = 0;  // Denied: the number of scopes presented

  static ToolPermission not_configured() { return {Kind::NotConfigured, {}, 0}; }
  static ToolPermission allowed() { return {Kind::Allowed, {}, 0}; }
  static ToolPermission unauthenticated() { return {Kind::Unauthenticated, {}, 0}; }
  static ToolPermission denied(std::string tool, std::size_t scope_count) {
    return {Kind::Denied, std::move(tool), scope_count};
  }

  bool admits() const { return kind == Kind::NotConfigured || kind == Kind::Allowed; }
  // Denied: "permission denied for tool '{tool}' (scope_count={n})"; the other cases name
  // themselves.
  std::string text() const;

  friend bool operator==(const ToolPermission&, const ToolPermission&) = default;
};

class PermissionManager {
 public:
  PermissionManager();

  // Adds the tool to the scope's grants, creating the scope.
  void register_tool(std::string_view scope, std::string_view tool);
  // Creates the scope when absent (even with no tools), then adds each tool.
  void register_many(std::string_view scope, const std::vector<std::string>& tools);
  // Makes the given scopes (duplicates collapse) exactly the ones granting the tool; false,
  // and no event, when they already were.
  bool replace_tool_scopes(std::string_view tool, const std::vector<std::string>& scopes);
  // Removes the tool from every scope; false when no scope granted it.
  bool revoke_tool(std::string_view tool);
  // Back to the fail-closed initial state.
  void clear();

  // True when at least one listed scope grants the tool; an empty list is always false.
  bool is_allowed(const std::vector<std::string>& scopes, std::string_view tool) const;
  // is_allowed with its decision event (unless quiet): Allowed or Denied.
  ToolPermission check_tool(const std::vector<std::string>& scopes, std::string_view tool, bool quiet = false) const;
  std::unordered_set<std::string> tools_for_scope(std::string_view scope) const;
  std::size_t scope_count() const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;
};

// Whether a caller may call a tool. No manager: NotConfigured, whatever the caller. A
// verified identity's scopes always decide; without one the scopes the request states in
// `params` ("scopes", else "metadata"."scopes") count only when `allow_self_asserted` is
// set (a test posture), otherwise the caller is Unauthenticated. Callers without a request
// pass a JSON null. `quiet` silences every event of the check (a listing asks once per
// tool); the outcome is the same.
ToolPermission authorize_tool_call(const PermissionManager* manager, const CallerIdentity* identity,
                                   const core::json::Json& params, bool allow_self_asserted, std::string_view tool,
                                   bool quiet = false);

}  // namespace verided::mcp
