/*
 * Builds tenant contexts whose column name has passed the identifier check, and words the refusal
 * with a fingerprint in place of the name.
 */
#include "vantor/tenancy/tenant_context.hpp"

#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::tenancy {

Result<void, VantorError> check_tenant_column_name(std::string_view column_name) {
  auto valid = model::validate_sql_identifier(column_name);
  if (valid) return {};
  return unexpected(VantorError::InvalidIdentifier{"tenant column_name (" + model::identifier_fingerprint(column_name) +
                                                   "): " + valid.error().to_string()});
}

Result<TenantContext, VantorError> TenantContext::make(std::string tenant_id, std::string column_name, bool bypass) {
  // Checked before the move below, while the name is still intact. Aggregate initialisation of the
  // struct skips this check.
  if (auto ok = check_tenant_column_name(column_name); !ok) return unexpected(ok.error());
  return TenantContext{std::move(tenant_id), std::move(column_name), bypass};
}

}  // namespace verided::vantor::tenancy
