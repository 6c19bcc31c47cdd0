// What an MCP server needs to govern tool calls: the verified caller, the per-tool scope
// permissions, the action context of one call and the enforcer interface that judges it.
// The enforcer's ladder is the host's; the server only asks it and reads its decision.
// Plain values; a PermissionManager is immutable once built and safe to share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/time.hpp"

namespace verided::mcp {

// The verified identity of an MCP caller.
struct CallerIdentity {
  std::string subject;
  std::optional<std::string> issuer;
  std::vector<std::string> scopes;
  std::optional<std::string> tenant;
  std::optional<std::string> clearance;
};

enum class PermissionOutcome { NotConfigured, Allowed, CallerUnauthenticated, Denied };

struct PermissionCheck {
  PermissionOutcome outcome = PermissionOutcome::NotConfigured;
  // Denied: "permission denied for tool '{tool}' (scope_count={n})".
  std::string reason;

  // Not configured counts as allowed.
  bool admits() const {
    return outcome == PermissionOutcome::NotConfigured || outcome == PermissionOutcome::Allowed;
  }
};

// Per-tool scopes: a tool is allowed when the caller holds at least one of the scopes
// granted for it, or the wildcard scope "*"; a tool with no grant is denied.
class PermissionManager {
 public:
  void grant(std::string tool, std::string scope);
  bool allows(const CallerIdentity& caller, std::string_view tool) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> scopes_by_tool_;
};

// The check of one tool call. `self_asserted` is the request's params, whose "scopes" (or
// "metadata"."scopes") count only when there is no verified caller and the server allows it. `quiet` silences the check's own
// events (a listing asks once per tool).
PermissionCheck check_permission(const PermissionManager* manager, const CallerIdentity* caller,
                                 const core::json::Json& self_asserted, bool allow_self_asserted,
                                 std::string_view tool, bool quiet = false);

// The context of one tool call as the governance ladder sees it.
struct McpActionContext {
  std::string tool_name;
  core::json::Json args;
  std::string agent_id;
  std::optional<double> cost_estimate;
  core::UtcTime timestamp;
  core::json::Json metadata;

  // Some: a metadata that is not an object becomes {}, then "tenant_id" is set. None:
  // "tenant_id" is removed from an object metadata; any other metadata stays as it is.
  void set_tenant(std::optional<std::string> tenant);
  // The same with "caller_clearance".
  void set_clearance(std::optional<std::string> clearance);
};

struct GovernanceDecision {
  std::string level;  // "auto_approved", "flagged", "held" or "blocked"
  std::string reason;
};

// True exactly for "flagged" and "auto_approved".
bool decision_permits_dispatch(std::string_view level);

// The governance ladder of tool calls (caller access, tenant isolation, registration,
// clearance, cost and rate). Implementations record their own audit and are thread-safe.
class McpGovernanceEnforcer {
 public:
  virtual ~McpGovernanceEnforcer() = default;
  virtual bool tenant_isolation() const = 0;
  virtual GovernanceDecision check_tool_call(const McpActionContext& context) = 0;
  // Tenant scoping of resources is on exactly when at least one tenant grant is configured.
  virtual bool has_tenant_grants() const { return false; }
  virtual GovernanceDecision check_resource_access(std::string_view uri, std::string_view caller,
                                                   const std::optional<std::string>& tenant) {
    (void)uri, (void)caller, (void)tenant;
    return {"blocked", "resource access is not governed by this enforcer"};
  }
};

}  // namespace verided::mcp
