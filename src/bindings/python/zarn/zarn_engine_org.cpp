// The engine object's organisation queries: nodes by address or role id, role ids, the
// role list and the description of an address by the roles along its path.
#include <utility>

#include "bindings/python/zarn/zarn_args.hpp"
#include "bindings/python/zarn/zarn_engine_methods.hpp"
#include "governance/access_trace.hpp"

namespace verided::py::zarn {

// Answers lookups from the engine and its organisation and returns Python values that own their
// data. Address arguments are checked for shape, so malformed text is an error while a well-formed
// address without a node is an empty result. Lookups by role id or identifier have no error path
// and report a miss as an empty optional.
Result<std::optional<PyOrgNode>, ErrorValue> get_node(const PyGovernanceEngine& self, std::string_view address) {
  if (auto shape = parse_address_arg("address", address); !shape) return unexpected(std::move(shape.error()));
  auto node = self.engine->get_node(address);
  if (!node) return std::optional<PyOrgNode>();
  return std::optional<PyOrgNode>(PyOrgNode{std::move(*node)});
}

std::optional<PyOrgNode> get_node_by_role_id(const PyGovernanceEngine& self, std::string_view role_id) {
  auto org = self.engine->organisation();
  // The missing organisation is folded into the null pointer, so one test below covers both
  // misses.
  const governance::OrgNode* node = org ? org->node_by_role_id(role_id) : nullptr;
  if (node == nullptr) return std::nullopt;
  // The node is copied because the pointer refers to the organisation's own data, which must stay
  // unchanged.
  return PyOrgNode{*node};
}

std::optional<std::string> resolve_role_id(const PyGovernanceEngine& self, std::string_view identifier) {
  return self.engine->resolve_role_id(identifier);
}

std::vector<PyRoleSummary> list_roles(const PyGovernanceEngine& self) {
  std::vector<PyRoleSummary> out;
  for (auto& summary : self.engine->list_roles()) out.push_back(PyRoleSummary{std::move(summary)});
  return out;
}

Result<std::string, ErrorValue> describe_address(const PyGovernanceEngine& self, std::string_view address) {
  if (auto shape = parse_address_arg("address", address); !shape) return unexpected(std::move(shape.error()));
  // The shape check gives the argument error; this second parse yields the `Address` that the
  // description needs.
  auto parsed = governance::Address::parse(address);
  if (!parsed) return unexpected(engine_error(governance::ZarnError(std::move(parsed.error()))));
  auto org = self.engine->organisation();
  if (!org) return parsed->text() + " (not found in org)";
  return governance::render_address_description(*parsed, *org);
}

}  // namespace verided::py::zarn
