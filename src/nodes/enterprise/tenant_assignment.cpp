// TenantAssignmentNode: users' roles in tenants, kept in a process-wide registry, and the
// check of whether a resource belongs to a tenant (against the resource registry, which
// only the host that owns resources fills).
#include <array>

#include "core/result_try.hpp"
#include <array>

#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/enterprise_registries.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::enterprise {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kTenantType = "TenantAssignmentNode";

std::vector<workflow::ParamDef> tenant_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"operation", K::String, true, std::nullopt, "Operation: assign, revoke, get_tenant, list_tenants, check_isolation"},
       {"user_id", K::String, false, std::nullopt, "User identifier"},
       {"tenant_id", K::String, false, std::nullopt, "Tenant identifier"},
       {"role_in_tenant", K::String, false, std::nullopt, "Role within the tenant"},
       {"resource_id", K::String, false, std::nullopt, "Resource identifier for isolation checks"}},
      d);
}

std::vector<workflow::ParamDef> tenant_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"assigned", K::Boolean, false, std::nullopt, "Whether assignment succeeded"},
       {"tenant", K::Object, false, std::nullopt, "Tenant details"},
       {"user_tenants", ParamType::array_of(K::Object), false, std::nullopt, "List of user's tenant assignments"},
       {"isolation_valid", K::Boolean, false, std::nullopt, "Whether isolation check passed"}},
      d);
}

struct TenantRequest {
  std::optional<std::string> user_id;
  std::optional<std::string> tenant_id;
  std::string role;
  std::optional<std::string> resource_id;
};

using Required = Result<std::string, NodeError>;

Required require(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::unexpected(NodeError::missing_input(std::string(name)));
  return *text;
}

ValueMap tenant_output(bool assigned, Value tenant, Array user_tenants, bool isolation_valid) {
  return ValueMap{{"assigned", Value(assigned)},
                  {"tenant", std::move(tenant)},
                  {"user_tenants", Value(std::move(user_tenants))},
                  {"isolation_valid", Value(isolation_valid)}};
}

// The user and tenant that assign, revoke and get_tenant need, in that order.
Result<std::pair<std::string, std::string>, NodeError> user_and_tenant(const TenantRequest& r) {
  VERIDED_TRY(user, require(r.user_id, "user_id"));
  VERIDED_TRY(tenant, require(r.tenant_id, "tenant_id"));
  return std::pair{std::move(*user), std::move(*tenant)};
}

NodeResult assign(const TenantRequest& r) {
  VERIDED_TRY(ids, user_and_tenant(r));
  auto& [user, tenant] = *ids;
  const auto now = core::saturating_narrow<std::int64_t>(node_util::unix_now());
  tenant_assignment_registry().insert(pair_key(user, tenant), TenantAssignment{user, tenant, r.role, now});
  return tenant_output(true,
                       Value(ValueMap{{"tenant_id", Value::from_str(tenant)},
                                      {"user_id", Value::from_str(user)},
                                      {"role", Value::from_str(r.role)}}),
                       {}, false);
}

NodeResult revoke(const TenantRequest& r) {
  VERIDED_TRY(ids, user_and_tenant(r));
  auto& [user, tenant] = *ids;
  const bool revoked = tenant_assignment_registry().erase(pair_key(user, tenant));
  return tenant_output(!revoked,
                       Value(ValueMap{{"tenant_id", Value::from_str(tenant)},
                                      {"user_id", Value::from_str(user)},
                                      {"revoked", Value(revoked)}}),
                       {}, false);
}

NodeResult get_tenant(const TenantRequest& r) {
  VERIDED_TRY(ids, user_and_tenant(r));
  std::optional<TenantAssignment> found = tenant_assignment_registry().get(pair_key(ids->first, ids->second));
  if (!found) return tenant_output(false, Value(), {}, false);
  return tenant_output(true,
                       Value(ValueMap{{"tenant_id", Value::from_string(std::move(found->tenant_id))},
                                      {"user_id", Value::from_string(std::move(found->user_id))},
                                      {"role", Value::from_string(std::move(found->role))},
                                      {"assigned_at", Value(found->assigned_at)}}),
                       {}, false);
}

NodeResult list_tenants(const TenantRequest& r) {
  VERIDED_TRY(user, require(r.user_id, "user_id"));
  return tenant_output(false, Value(), tenant_assignments_of_user(*user), false);
}

NodeResult check_isolation(const TenantRequest& r) {
  VERIDED_TRY(resource, require(r.resource_id, "resource_id"));
  VERIDED_TRY(tenant, require(r.tenant_id, "tenant_id"));
  const bool valid = tenant_resource_registry().read(
      *resource, [&](const std::string* owner) { return owner != nullptr && *owner == *tenant; });
  return tenant_output(false,
                       Value(ValueMap{{"resource_id", Value::from_str(*resource)},
                                      {"tenant_id", Value::from_str(*tenant)}}),
                       {}, valid);
}

async::Task<NodeResult> execute_tenant(ValueMap inputs) {
  static constexpr std::array<std::string_view, 5> kTenantOperations{"assign", "revoke", "get_tenant", "list_tenants",
                                                                     "check_isolation"};
  VERIDED_CO_TRY(operation, node_config::required_word(inputs, "operation", kTenantOperations));
  VERIDED_CO_TRY(user_id, node_config::optional_text(inputs, "user_id"));
  VERIDED_CO_TRY(tenant_id, node_config::optional_text(inputs, "tenant_id"));
  VERIDED_CO_TRY(role, node_config::text_or(inputs, "role_in_tenant", "member"));
  VERIDED_CO_TRY(resource_id, node_config::optional_text(inputs, "resource_id"));
  TenantRequest request{std::move(*user_id), std::move(*tenant_id), std::move(*role), std::move(*resource_id)};
  const std::string_view op = kTenantOperations[*operation];
  if (op == "assign") co_return assign(request);
  if (op == "revoke") co_return revoke(request);
  if (op == "get_tenant") co_return get_tenant(request);
  if (op == "list_tenants") co_return list_tenants(request);
  if (op == "check_isolation") co_return check_isolation(request);
  co_return std::unexpected(NodeError::invalid_input(
      "operation", "assign, revoke, get_tenant, list_tenants, or check_isolation", std::string(op)));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> tenant_assignment_factory() {
  return builtin::function_node_factory(
      catalogue::row(kTenantType, "enterprise"),
      {tenant_inputs(builtin::Describe::No), tenant_outputs(builtin::Describe::No)},
      {tenant_inputs(builtin::Describe::Yes), tenant_outputs(builtin::Describe::Yes)}, execute_tenant);
}

void register_tenant_assignment_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(tenant_assignment_factory());
}

}  // namespace verided::nodes::enterprise
