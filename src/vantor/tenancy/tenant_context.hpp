// TenantContext: the tenant of multi-tenant statements and the column that holds it. The
// column name is written into SQL text, so it is a checked identifier; the tenant id is
// only ever bound as a value and is taken as given. An immutable value.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vantor/error.hpp"

namespace verided::vantor::tenancy {

struct TenantContext {
  std::string tenant_id;
  std::string column_name = "tenant_id";
  bool bypass = false;  // admin mode: tenant filtering skipped by the callers that honour it

  // A context whose column passed `check_tenant_column_name`.
  static Result<TenantContext, VantorError> make(std::string tenant_id, std::string column_name = "tenant_id",
                                                 bool bypass = false);

  friend bool operator==(const TenantContext&, const TenantContext&) = default;
};

// Accepts a column name that is a valid SQL identifier of at most 63 bytes. A refusal is
// InvalidIdentifier "tenant column_name (<fingerprint>): <the identifier check's text>"; the
// name itself never appears in it.
Result<void, VantorError> check_tenant_column_name(std::string_view column_name);

}  // namespace verided::vantor::tenancy
