/*
 * Gives Python a read-only view of a compiled organisation. The organisation wrapper shares the
 * structure through a `shared_ptr`, while the node and role-summary wrappers own their data.
 * Lookups obtain a node pointer from the organisation, and `copy_node` turns it into an owned
 * object or None. Nodes name their parent and children by address text, so walking the tree from
 * Python means passing each address back to `get_node`. The `define()` functions at the end bind
 * the helpers to their Python names.
 */
#include "bindings/python/zarn/zarn_org.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace verided::py {

namespace zarn_org_ops {

using zarn::PyCompiledOrg;
using zarn::PyOrgNode;
using zarn::PyRoleSummary;

constexpr const char* kOrgDoc = "An immutable, validated, address-assigned organizational structure.";
constexpr const char* kNodeDoc = "A node in a compiled organizational tree.";
constexpr const char* kSummaryDoc =
    "Summary information about a role, returned by `ZarnGovernanceEngine.list_roles`.";

// Both lookups end here, so a miss means None for either of them and not an exception. Copying the
// node means the raw pointer is not kept beyond the call, and the result can outlive the
// organisation.
std::optional<PyOrgNode> copy_node(const governance::OrgNode* node) {
  if (node == nullptr) return std::nullopt;
  return PyOrgNode{*node};
}

// ---- ZarnCompiledOrg ----

std::string org_id(const PyCompiledOrg& self) { return self.org->org_id; }
// Like the other `ZarnCompiledOrg` helpers, this dereferences `self.org`, so whoever creates a
// `PyCompiledOrg` has to give it a non-null pointer.
std::string org_name(const PyCompiledOrg& self) { return self.org->name; }
// The text goes to the lookup as given, without parsing. A malformed address is therefore treated
// like an unknown one instead of raising an error as the `ZarnKnowledgeItem` constructor does.
std::optional<PyOrgNode> org_get_node(const PyCompiledOrg& self, std::string_view address) {
  return copy_node(self.org->node(address));
}
std::optional<PyOrgNode> org_node_by_role(const PyCompiledOrg& self, std::string_view role_id) {
  return copy_node(self.org->node_by_role_id(role_id));
}
// Counts nodes of every type, so it is at least as large as `org_role_count`.
std::uint64_t org_node_count(const PyCompiledOrg& self) { return self.org->nodes.size(); }
// Walks the whole node map on each call, because no count is stored here. With seven nodes of
// which three are roles, the sum takes three ones and four zeros and gives 3. `org_repr` pays the
// same cost.
std::uint64_t org_role_count(const PyCompiledOrg& self) {
  std::uint64_t roles = 0;
  for (const auto& [key, node] : self.org->nodes) roles += node.node_type == governance::NodeType::Role ? 1 : 0;
  return roles;
}
std::string org_repr(const PyCompiledOrg& self) {
  return fmt::format("ZarnCompiledOrg(org_id='{}', nodes={}, roles={})", self.org->org_id, org_node_count(self),
                     org_role_count(self));
}

// ---- ZarnOrgNode ----

std::string node_address(const PyOrgNode& self) { return self.node.address.text(); }
std::string node_name(const PyOrgNode& self) { return self.node.name; }
std::string node_id(const PyOrgNode& self) { return self.node.node_id; }
bool node_vacant(const PyOrgNode& self) { return self.node.is_vacant; }
bool node_external(const PyOrgNode& self) { return self.node.is_external; }
// The empty case must be caught first, since the address is reached through the optional. None
// marks a node without a parent.
std::optional<std::string> node_parent(const PyOrgNode& self) {
  if (!self.node.parent_address) return std::nullopt;
  return self.node.parent_address->text();
}
// A node without children gives an empty list, where a missing parent gives None, so callers can
// loop over the result without a test.
std::vector<std::string> node_children(const PyOrgNode& self) {
  std::vector<std::string> out;
  out.reserve(self.node.children.size());
  for (const auto& child : self.node.children) out.push_back(child.text());
  return out;
}
std::string node_repr(const PyOrgNode& self) {
  return fmt::format("ZarnOrgNode(address='{}', name='{}')", self.node.address.text(), self.node.name);
}

// ---- ZarnRoleSummary ----

std::string summary_address(const PyRoleSummary& self) { return self.summary.address; }
std::string summary_role_id(const PyRoleSummary& self) { return self.summary.role_id; }
std::string summary_name(const PyRoleSummary& self) { return self.summary.name; }
// A plain string and not an optional, so a missing department shows up as empty text.
// `summary_repr` does not print it.
std::string summary_department(const PyRoleSummary& self) { return self.summary.department; }
std::string summary_repr(const PyRoleSummary& self) {
  return fmt::format("ZarnRoleSummary(address='{}', role_id='{}', name='{}')", self.summary.address,
                     self.summary.role_id, self.summary.name);
}

}  // namespace zarn_org_ops

ClassDef<zarn::PyCompiledOrg> PyClass<zarn::PyCompiledOrg>::define() {
  using namespace zarn_org_ops;
  // The two counts are registered as methods, so Python calls them with parentheses, unlike
  // `org_id` and `name`.
  return ClassDef<zarn::PyCompiledOrg>("ZarnCompiledOrg", kOrgDoc)
      .getter<&org_id>("org_id", "The organisation id.")
      .getter<&org_name>("name", "The organisation name.")
      .method<&org_get_node>("get_node", "The node stored under exactly this address text, or None.", {"address"})
      .method<&org_node_by_role>("get_node_by_role_id", "The node of a config role id, or None.", {"role_id"})
      .method<&org_node_count>("node_count", "The number of nodes.")
      .method<&org_role_count>("role_count", "The number of role nodes.")
      .repr<&org_repr>();
}

ClassDef<zarn::PyOrgNode> PyClass<zarn::PyOrgNode>::define() {
  using namespace zarn_org_ops;
  return ClassDef<zarn::PyOrgNode>("ZarnOrgNode", kNodeDoc)
      .getter<&node_address>("address", "The node's address, in canonical form.")
      .getter<&node_name>("name", "The node's name.")
      .getter<&node_id>("node_id", "The node's id in the organisation definition.")
      .getter<&node_vacant>("is_vacant", "Whether the role is marked vacant.")
      .getter<&node_external>("is_external", "Whether the role is marked external.")
      .getter<&node_parent>("parent_address", "The parent's address, or None at the top.")
      .getter<&node_children>("children", "The children's addresses, in stored order.")
      .repr<&node_repr>();
}

// The summary's fields are already plain strings, so its getters copy them directly, while
// `node_address` has to render an address object.
ClassDef<zarn::PyRoleSummary> PyClass<zarn::PyRoleSummary>::define() {
  using namespace zarn_org_ops;
  return ClassDef<zarn::PyRoleSummary>("ZarnRoleSummary", kSummaryDoc)
      .getter<&summary_address>("address", "The role's address.")
      .getter<&summary_role_id>("role_id", "The role's config id.")
      .getter<&summary_name>("name", "The role's name.")
      .getter<&summary_department>("department", "The name of the department the address begins in, or empty.")
      .repr<&summary_repr>();
}

}  // namespace verided::py
