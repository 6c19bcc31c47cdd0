// The compiled organisation: every role of an organisation definition placed at its D/T/R
// address, under fixed limits on depth, fan-out and size, with an index from role ids to
// addresses. Departments and teams are represented by the node of their head role. Built
// once by `compile_org` and shared read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "governance/addressing.hpp"
#include "governance/errors.hpp"
#include "governance/org_definition.hpp"

namespace verided::governance {

inline constexpr std::size_t kMaxNodeDepth = 50;
inline constexpr std::size_t kMaxChildren = 500;
inline constexpr std::size_t kMaxNodes = 100'000;

struct OrgNode {
  Address address;
  std::string name;
  std::string node_id;
  std::vector<Address> children;
  std::optional<Address> parent_address;
  // Absent for a unit head whose head or lead id names no role of that unit.
  std::optional<RoleConfig> role_definition;
  bool is_vacant = false;
  bool is_external = false;
  bool is_suspended = false;
  NodeType node_type = NodeType::Role;
};

struct CompiledOrg {
  std::string org_id;
  std::string name;
  // Keyed by address text, in byte-wise order of the text.
  std::map<std::string, OrgNode, std::less<>> nodes;
  std::map<std::string, Address, std::less<>> role_index;

  const OrgNode* node(std::string_view address_text) const {
    auto it = nodes.find(address_text);
    return it == nodes.end() ? nullptr : &it->second;
  }
  const Address* role_address(std::string_view role_id) const {
    auto it = role_index.find(role_id);
    return it == role_index.end() ? nullptr : &it->second;
  }
  // The node of a role id, through the role index.
  const OrgNode* node_by_role_id(std::string_view role_id) const {
    const Address* at = role_address(role_id);
    return at ? node(at->text()) : nullptr;
  }
  std::size_t role_count() const { return nodes.size(); }
  // The nodes at `unit` and below it, in table order.
  std::vector<const OrgNode*> nodes_under(const Address& unit) const;
};

// The compiled organisation the engine's callers have always named by this name.
using CompiledOrganisation = CompiledOrg;

// Checks ids and reporting chains, assigns addresses, enforces the limits and marks the
// roles suspended beneath vacant auto-suspending roles. Pure.
Result<CompiledOrg, CompilationError> compile_org(const OrgDefinition& definition);

// Why an address's text form does not parse back (the parser's grammar error, or a
// malformed segment carrying the parser's message), or nothing; compilation refuses every
// address it would place that fails this.
std::optional<AddressError> reparse_failure(const Address& address);

}  // namespace verided::governance
