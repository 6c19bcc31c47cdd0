/*
 * Reads a node's tenant from the workflow inputs and decides whether the node may run without one.
 * Both entry points apply the same test, that the tenant id input is present and a string, so
 * whenever a binding can be built the scope check passes as well. A bad column name does not fail
 * the binding but is replaced by the default column.
 */
#include "vantor/tenancy/node_inputs.hpp"

#include "observability/diag.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::tenancy {

namespace {

std::string tenant_column_from(const core::ValueMap& inputs) {
  const core::Value* given = inputs.find(kTenantColumnInput);
  // A missing or non-string column falls back silently; only a string that fails the check below
  // is logged.
  if (!given || !given->is_string()) return std::string(model::kDefaultTenantColumn);
  const std::string_view column = given->as_string().view();
  if (model::is_sql_identifier(column) && column.size() <= model::kMaxIdentifierLength) return std::string(column);
  observability::emit(
      observability::Level::Warn, "verided_vantor::tenancy",
      "__tenant_column__ from workflow_inputs is not a valid SQL identifier and was REFUSED; tenant scoping falls "
      "back to the default column. Scoping is still ENFORCED, but if this deployment configures a non-default tenant "
      "column the predicate is now guarding a DIFFERENT column than intended -- investigate the caller that supplied "
      "this value.",
      {{"rejected_column", model::identifier_fingerprint(column)},
       {"fallback_column", std::string(model::kDefaultTenantColumn)}});
  return std::string(model::kDefaultTenantColumn);
}

}  // namespace

std::optional<TenantBinding> tenant_binding_from_inputs(const core::ValueMap& inputs) {
  const core::Value* tenant = inputs.find(kTenantIdInput);
  if (!tenant || !tenant->is_string()) return std::nullopt;
  const core::Value* bypass = inputs.find(kTenantBypassInput);
  // Bypass is set only by a boolean true; a string "true" or a number leaves it false.
  return TenantBinding{tenant->as_string().str(), tenant_column_from(inputs),
                       bypass && bypass->is_bool() && bypass->as_bool()};
}

Result<void, VantorError> node_tenant_scope(const model::ModelDefinition& model, std::string_view node_kind,
                                            const core::ValueMap& inputs) {
  const core::Value* tenant = inputs.find(kTenantIdInput);
  if (tenant && tenant->is_string()) return {};
  // Reached only without a string tenant id, so a null or numeric id is treated like a missing
  // one.
  if (!model.multi_tenant || model.allow_unscoped_nodes) return {};
  return std::unexpected(
      VantorError::UnscopedNodeRefused{model.name, std::string(node_kind), std::string(kTenantIdInput)});
}

}  // namespace verided::vantor::tenancy
