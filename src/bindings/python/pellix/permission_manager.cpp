/*
 * Gives Python a table of which scopes grant which tools, and answers whether a caller's scopes
 * admit a tool. Each function forwards to one native manager: some change the grants, the others
 * query them. All take the Python object as const, so those that change the table work through a
 * copied handle on the same table. The answer comes in two forms, a bool from pm_is_allowed and an
 * exception from pm_check_or_deny. Grants have to be registered before a tool is admitted, as a
 * new manager has none.
 */
#include "bindings/python/pellix/permission_manager.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace verided::py::pellix {

namespace permission_ops {
namespace {

constexpr const char kPermissionManagerDoc[] =
    "Fine-grained tool RBAC for MCP tool invocation.\n"
    "\n"
    "Maps OAuth2-style scopes (typically taken from access-token claims) to the tools each\n"
    "scope grants. A caller may invoke a tool only if at least one of its scopes grants it;\n"
    "if none does, the call is denied. A new manager has no grants and denies every tool:\n"
    "register each scope->tool grant explicitly.\n"
    "\n"
    "Example::\n"
    "\n"
    "    pm = PermissionManager()\n"
    "    pm.register(\"docs:read\", \"search_documents\")\n"
    "    pm.register(\"docs:read\", \"list_documents\")\n"
    "    pm.register(\"docs:write\", \"create_document\")\n"
    "    assert pm.is_allowed([\"docs:read\"], \"search_documents\")\n"
    "    assert not pm.is_allowed([\"docs:read\"], \"create_document\")\n"
    "    # Empty scopes always deny — fail-closed.\n"
    "    assert not pm.is_allowed([], \"search_documents\")";

// The new manager has a table of its own, so grants made in one Python object do not appear in
// another.
PyPermissionManager make_permission_manager() { return PyPermissionManager{}; }

// Takes self as const because the Python object is only borrowed shared, even for changes. The
// native call needs a non-const manager, which the local copy of the handle provides.
void pm_register(const PyPermissionManager& self, std::string scope, std::string tool) {
  auto manager = self.manager;  // a handle: copies share the table
  manager.register_tool(scope, tool);
}

// Hands over the whole list in one call instead of looping over pm_register, so the table's lock
// is taken once. An empty list is passed on too, and the scope then counts in scope_count though
// it grants nothing.
void pm_register_many(const PyPermissionManager& self, std::string scope, std::vector<std::string> tools) {
  auto manager = self.manager;
  manager.register_many(scope, tools);
}

// Removes the tool from every scope that grants it. The bool tells whether there was anything to
// remove, so a second call for the same tool gives False and raises nothing.
bool pm_revoke_tool(const PyPermissionManager& self, std::string tool) {
  auto manager = self.manager;
  return manager.revoke_tool(tool);
}

// Works from the tool's side, where register works from the scope's: the given scopes become the
// full set for this tool. If docs:read and docs:write grant it and the list is ["docs:read"],
// docs:write loses this tool but keeps its others.
bool pm_replace_tool_scopes(const PyPermissionManager& self, std::string tool, std::vector<std::string> scopes) {
  auto manager = self.manager;
  return manager.replace_tool_scopes(tool, scopes);
}

// One matching scope is enough, wherever it stands in the list. The answer describes the table at
// the moment of the call; a later revoke_tool or clear does not change a bool already returned.
bool pm_is_allowed(const PyPermissionManager& self, std::vector<std::string> scopes, std::string tool) {
  return self.manager.is_allowed(scopes, tool);
}

// The raising form of the check, for callers that want a denial to stop them without testing a
// bool.
std::expected<void, ErrorValue> pm_check_or_deny(const PyPermissionManager& self, std::vector<std::string> scopes,
                                                 std::string tool) {
  // The decision is fetched once, and both the verdict and the message come from it. Asking the
  // table again for the message could describe a state changed in the meantime.
  const ::verided::mcp::ToolPermission decision = self.manager.check_tool(scopes, tool);
  if (decision.admits()) return {};
  // Denial becomes Python's built-in PermissionError, a subclass of OSError, so an "except
  // OSError" around the call catches it as well.
  return std::unexpected(ErrorValue{ErrorType{&PyExc_PermissionError}, decision.text()});
}

std::vector<std::string> pm_tools_for_scope(const PyPermissionManager& self, std::string scope) {
  auto tools = self.manager.tools_for_scope(scope);
  // Copies into a vector because it can be sorted, and so that the caller owns the list. Sorting
  // compares bytes, which puts capitals first: "Zeta" comes before "alpha". An unknown scope gives
  // an empty list, not an error.
  std::vector<std::string> sorted(tools.begin(), tools.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::uint64_t pm_scope_count(const PyPermissionManager& self) { return self.manager.scope_count(); }

// Empties the table behind the shared handle, so every copy of the handle sees the grants
// disappear.
void pm_clear(const PyPermissionManager& self) {
  auto manager = self.manager;
  manager.clear();
}

std::string pm_repr(const PyPermissionManager& self) {
  return fmt::format("PermissionManager(scope_count={})", self.manager.scope_count());
}

}  // namespace
}  // namespace permission_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyPermissionManager> PyClass<pellix::PyPermissionManager>::define() {
  using namespace pellix;
  using namespace pellix::permission_ops;
  // The name includes the module path; in CPython's type names the part before the last dot
  // becomes __module__.
  return ClassDef<PyPermissionManager>("verided._verided.PermissionManager", kPermissionManagerDoc)
      .method<&pm_register>("register",
                            "Grant a tool to a scope.\n"
                            "\n"
                            "Calling it several times with the same scope accumulates tools.",
                            {"scope", "tool"})
      .method<&pm_register_many>("register_many",
                                 "Grant several tools to a scope.\n"
                                 "\n"
                                 "Equivalent to repeated ``register`` calls, but takes a single internal lock.\n"
                                 "An empty list still registers the scope, with no tools.",
                                 {"scope", "tools"})
      .method<&pm_revoke_tool>("revoke_tool",
                               "Remove every grant of a tool.\n"
                               "\n"
                               "Returns True when grants were removed and False when the tool had none;\n"
                               "other tools and calls already admitted are untouched.",
                               {"tool"})
      .method<&pm_replace_tool_scopes>("replace_tool_scopes",
                                       "Replace this tool's scope set atomically; empty means deny all callers.\n"
                                       "\n"
                                       "Returns whether the set changed; other tools keep their grants.",
                                       {"tool", "scopes"})
      .method<&pm_is_allowed>("is_allowed",
                              "Whether any of the scopes grants the tool.\n"
                              "\n"
                              "Fails closed: callers with no scopes ALWAYS get False.",
                              {"scopes", "tool"})
      .method<&pm_check_or_deny>("check_or_deny",
                                 "Return None when any of the scopes grants the tool, else raise PermissionError.\n"
                                 "\n"
                                 "The message names the tool and the number of scopes presented, never the\n"
                                 "scope values themselves.",
                                 {"scopes", "tool"})
      .method<&pm_tools_for_scope>("tools_for_scope",
                                   "The tools a scope grants, sorted for stable test assertions; empty if the\n"
                                   "scope has no grants.",
                                   {"scope"})
      .method<&pm_scope_count>("scope_count", "Returns the number of distinct scopes registered.")
      .method<&pm_clear>("clear",
                         "Clear every scope→tool grant.\n"
                         "\n"
                         "This returns the manager to its fail-closed initial state.")
      .constructor<&make_permission_manager>()
      .repr<&pm_repr>();
}

}  // namespace verided::py
