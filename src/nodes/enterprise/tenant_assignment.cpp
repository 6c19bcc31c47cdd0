// TenantAssignmentNode: users' roles in tenants, kept in a process-wide registry, and the
// check of whether a resource belongs to a tenant (against the resource registry, which
// only the host that owns resources fills).

#include "core/result_try.hpp"

#include "core/saturating.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/enterprise_registries.hpp"
#include "nodes/function_node.hpp"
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

// The enumerators must keep the order of the operation words in tenant_settings, because
// execute_tenant casts a word's position straight to this type: "list_tenants" is at position 3
// and becomes ListTenants.
enum class TenantOperation { Assign, Revoke, GetTenant, ListTenants, CheckIsolation };

const workflow::NodeSettings& tenant_settings() {
  using settings::SettingKind;
  // Only the operation is declared required. Which ids are needed depends on the operation, so
  // they are optional here and each handler asks for its own through require.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: assign, revoke, get_tenant, list_tenants, check_isolation",
       .required = true,
       .words = {"assign", "revoke", "get_tenant", "list_tenants", "check_isolation"}},
      {.key = "user_id", .kind = SettingKind::Text, .description = "User identifier"},
      {.key = "tenant_id", .kind = SettingKind::Text, .description = "Tenant identifier"},
      {.key = "role_in_tenant",
       .kind = SettingKind::Text,
       .description = "Role within the tenant",
       .default_value = Value::from_str("member")},
      {.key = "resource_id", .kind = SettingKind::Text, .description = "Resource identifier for isolation checks"},
  }};
  return declared;
}

// The names must match the keys tenant_output writes, since the handlers build their successful
// results there.
std::vector<workflow::ParamDef> tenant_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"assigned", K::Boolean, false, std::nullopt, "Whether assignment succeeded"},
       {"tenant", K::Object, false, std::nullopt, "Tenant details"},
       {"user_tenants", ParamType::array_of(K::Object), false, std::nullopt, "List of user's tenant assignments"},
       {"isolation_valid", K::Boolean, false, std::nullopt, "Whether isolation check passed"}},
      d);
}

// The inputs of one run. An empty optional means the setting has no value, which is an error only
// for an operation that needs it; the role has a default, "member", and so is a plain string.
struct TenantRequest {
  std::optional<std::string> user_id;
  std::optional<std::string> tenant_id;
  std::string role;
  std::optional<std::string> resource_id;
};

using Required = Result<std::string, NodeError>;

// Tests presence only: a string that is present passes whatever it holds. An absent one becomes a
// missing-input error that names the setting.
Required require(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::unexpected(NodeError::missing_input(std::string(name)));
  return *text;
}

// Each operation fills the outputs it answers and passes false, null or an empty list for the
// rest. A false isolation_valid from assign therefore means that nothing was checked, not that a
// check failed.
ValueMap tenant_output(bool assigned, Value tenant, Array user_tenants, bool isolation_valid) {
  return ValueMap{{"assigned", Value(assigned)},
                  {"tenant", std::move(tenant)},
                  {"user_tenants", Value(std::move(user_tenants))},
                  {"isolation_valid", Value(isolation_valid)}};
}

// The user and tenant that assign, revoke and get_tenant need, in that order.
Result<std::pair<std::string, std::string>, NodeError> user_and_tenant(const TenantRequest& r) {
  // VERIDED_TRY returns the error from this function at once, so when both ids are absent the
  // error names user_id.
  VERIDED_TRY(user, require(r.user_id, "user_id"));
  VERIDED_TRY(tenant, require(r.tenant_id, "tenant_id"));
  return std::pair{std::move(*user), std::move(*tenant)};
}

NodeResult assign(const TenantRequest& r) {
  VERIDED_TRY(ids, user_and_tenant(r));
  // References into the pair held by ids, not copies, so ids has to outlive every use of them
  // below.
  auto& [user, tenant] = *ids;
  const auto now = core::saturating_narrow<std::int64_t>(node_util::unix_now());
  // The role is not part of the key, so a user holds at most one role in a given tenant but may
  // belong to several tenants. The strings are copied into the record because the output below
  // still reads them.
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
  // Goes by user and tenant alone; the role setting plays no part in a revoke.
  const bool revoked = tenant_assignment_registry().erase(pair_key(user, tenant));
  return tenant_output(!revoked,
                       Value(ValueMap{{"tenant_id", Value::from_str(tenant)},
                                      {"user_id", Value::from_str(user)},
                                      {"revoked", Value(revoked)}}),
                       {}, false);
}

NodeResult get_tenant(const TenantRequest& r) {
  VERIDED_TRY(ids, user_and_tenant(r));
  // The result is a value of its own, so moving its strings into the output below leaves the
  // registry's record untouched.
  std::optional<TenantAssignment> found = tenant_assignment_registry().get(pair_key(ids->first, ids->second));
  // An unknown pair is a normal answer, not an error: assigned is false and tenant is null.
  if (!found) return tenant_output(false, Value(), {}, false);
  return tenant_output(true,
                       Value(ValueMap{{"tenant_id", Value::from_string(std::move(found->tenant_id))},
                                      {"user_id", Value::from_string(std::move(found->user_id))},
                                      {"role", Value::from_string(std::move(found->role))},
                                      {"assigned_at", Value(found->assigned_at)}}),
                       {}, false);
}

// The answer lies in user_tenants alone: assigned stays false and tenant null even for a user with
// assignments. A user without any gets an empty list.
NodeResult list_tenants(const TenantRequest& r) {
  VERIDED_TRY(user, require(r.user_id, "user_id"));
  return tenant_output(false, Value(), tenant_assignments_of_user(*user), false);
}

NodeResult check_isolation(const TenantRequest& r) {
  // The resource is asked for first, so when both ids are absent the error names resource_id. The
  // user is not needed, and assignments are not consulted.
  VERIDED_TRY(resource, require(r.resource_id, "resource_id"));
  VERIDED_TRY(tenant, require(r.tenant_id, "tenant_id"));
  // The owner is null for a resource that was never recorded, which fails the check just as
  // another owner does. With "r1" recorded for "t1", the pair ("r1", "t1") is valid, while ("r1",
  // "t2") and an unrecorded "r2" are not.
  const bool valid = tenant_resource_registry().read(
      *resource, [&](const std::string* owner) { return owner != nullptr && *owner == *tenant; });
  return tenant_output(false,
                       Value(ValueMap{{"resource_id", Value::from_str(*resource)},
                                      {"tenant_id", Value::from_str(*tenant)}}),
                       {}, valid);
}

NodeResult run_tenant(TenantOperation operation, const TenantRequest& request) {
  switch (operation) {
    case TenantOperation::Assign: return assign(request);
    case TenantOperation::Revoke: return revoke(request);
    case TenantOperation::GetTenant: return get_tenant(request);
    case TenantOperation::ListTenants: return list_tenants(request);
    // Leaves the switch for the return below, which gives the function a result on every path.
    // Without a default label, compilers can warn when a new enumerator is not handled.
    case TenantOperation::CheckIsolation: break;
  }
  return check_isolation(request);
}

async::Task<NodeResult> execute_tenant(const settings::Values&, settings::Values now, ValueMap) {
  const TenantRequest request{now.optional_text("user_id"), now.optional_text("tenant_id"),
                              now.text("role_in_tenant").str(), now.optional_text("resource_id")};
  // The cast relies on the enumerators and the declared words having the same order and number.
  co_return run_tenant(static_cast<TenantOperation>(now.word("operation")), request);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> tenant_assignment_factory() {
  return builtin::declared_function_factory(catalogue::row(kTenantType, "enterprise"), tenant_settings(),
                                                 &tenant_outputs, &execute_tenant);
}

void register_tenant_assignment_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(tenant_assignment_factory());
}

}  // namespace verided::nodes::enterprise
