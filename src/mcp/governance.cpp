/*
 * Decides whether a caller may use a tool, and keeps the tenant and clearance entries in an
 * action's metadata. Grants collect scopes per tool in the manager; check_permission settles whose
 * scopes count, asks the manager and turns the answer into an outcome with an event. Grants must
 * be in place before a check, because a tool without any is refused. A separate test maps a
 * decision level to whether dispatch may go ahead.
 */
#include "mcp/governance.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "observability/diag.hpp"

namespace verided::mcp {

namespace {

using observability::Level;
constexpr std::string_view kPermissionTarget = "verided_mcp::permissions";

// quiet suppresses the event only; the outcome of the check is the same either way.
void note_permission(bool quiet, Level level, std::string_view message, std::string_view tool) {
  if (quiet) return;
  observability::emit(level, kPermissionTarget, message, {{"tool", std::string(tool)}});
}

// A value replaces metadata that is not an object with a fresh object, dropping what was there.
// Without a value the key is erased, and metadata that is not an object stays as it is.
void set_or_remove(core::json::Json& metadata, std::string_view key, std::optional<std::string> value) {
  if (value) {
    if (!metadata.is_object()) metadata = core::json::Json(core::json::JsonObject{});
    metadata.as_object().insert(std::string(key), core::json::Json(std::move(*value)));
  } else if (metadata.is_object()) {
    metadata.as_object().erase(key);
  }
}

}  // namespace

void PermissionManager::grant(std::string tool, std::string scope) {
  scopes_by_tool_[std::move(tool)].push_back(std::move(scope));
}

bool PermissionManager::allows(const CallerIdentity& caller, std::string_view tool) const {
  auto it = scopes_by_tool_.find(tool);
  // Comes before the scopes are looked at, so even a caller holding "*" is refused a tool that was
  // never granted.
  if (it == scopes_by_tool_.end()) return false;
  // One matching scope is enough; a caller with no scopes is refused.
  return std::any_of(caller.scopes.begin(), caller.scopes.end(), [&](const std::string& held) {
    return held == "*" || std::find(it->second.begin(), it->second.end(), held) != it->second.end();
  });
}

namespace {

// Elements that are not strings are dropped without an error: ["read", 7] gives just "read".
std::vector<std::string> string_elements(const core::json::Json& array) {
  std::vector<std::string> out;
  for (const core::json::Json& item : array.as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

// The scopes a caller states in the request: "scopes", else "metadata" -> "scopes".
std::vector<std::string> asserted_scopes(const core::json::Json& params) {
  // An array here settles the matter even when it is empty; metadata is consulted only if "scopes"
  // is absent or not an array.
  if (const auto* scopes = params.find("scopes"); scopes != nullptr && scopes->is_array())
    return string_elements(*scopes);
  const auto* metadata = params.find("metadata");
  const auto* scopes = metadata != nullptr ? metadata->find("scopes") : nullptr;
  if (scopes != nullptr && scopes->is_array()) return string_elements(*scopes);
  return {};
}

}  // namespace

PermissionCheck check_permission(const PermissionManager* manager, const CallerIdentity* caller,
                                 const core::json::Json& self_asserted, bool allow_self_asserted,
                                 std::string_view tool, bool quiet) {
  // No manager is reported as its own outcome, neither allowed nor denied, and the code that
  // called must decide what it means.
  if (manager == nullptr) {
    note_permission(quiet, Level::Debug, "permission.not_configured", tool);
    return {PermissionOutcome::NotConfigured, {}};
  }
  // A verified caller always decides; claims in the body count only where the server opted
  // in to self-assertion (a test posture, never a production one).
  if (caller == nullptr && !allow_self_asserted) {
    note_permission(quiet, Level::Warn, "mcp.permissions.caller_unauthenticated_denied", tool);
    return {PermissionOutcome::CallerUnauthenticated, {}};
  }
  CallerIdentity asserted;
  // Claims in the body are read only without a verified caller, so they can never add to a
  // verified caller's scopes.
  if (caller == nullptr) asserted.scopes = asserted_scopes(self_asserted);
  const CallerIdentity& presented = caller != nullptr ? *caller : asserted;
  if (manager->allows(presented, tool)) {
    note_permission(quiet, Level::Debug, "permission.tool_allowed", tool);
    return {PermissionOutcome::Allowed, {}};
  }
  note_permission(quiet, Level::Warn, "permission.tool_denied", tool);
  // The text gives the number of scopes presented, not their names.
  return {PermissionOutcome::Denied,
          fmt::format("permission denied for tool '{}' (scope_count={})", tool, presented.scopes.size())};
}

void McpActionContext::set_tenant(std::optional<std::string> tenant) {
  set_or_remove(metadata, "tenant_id", std::move(tenant));
}

void McpActionContext::set_clearance(std::optional<std::string> clearance) {
  set_or_remove(metadata, "caller_clearance", std::move(clearance));
}

// The match is exact, so an empty, unknown or differently cased level does not permit dispatch.
bool decision_permits_dispatch(std::string_view level) { return level == "flagged" || level == "auto_approved"; }

}  // namespace verided::mcp
