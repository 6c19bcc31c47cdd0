// The values behind the Python classes `SecurityClassification` (a four-level sensitivity
// label), `EnterpriseTenantContext` (a tenant's identity with the administrative bypass
// mode, its reason kept for the audit trail) and `EnterpriseContext` (tenant, user and
// classification together). All are fixed after creation; `with_` steps return copies.
#pragma once

#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/rbac/rbac.hpp"
#include "enterprise/tenancy/tenancy.hpp"

namespace verided::py::enterprise_security {

struct PySecurityClassification {
  enterprise::SecurityClassification level = enterprise::SecurityClassification::Internal;
  friend bool operator==(const PySecurityClassification&, const PySecurityClassification&) = default;
};

struct PyEnterpriseTenantContext {
  enterprise::tenancy::EnterpriseTenantContext context;
};

struct PyEnterpriseContext {
  std::optional<enterprise::rbac::User> user;
  std::optional<enterprise::tenancy::EnterpriseTenantContext> tenant;
  enterprise::SecurityClassification classification = enterprise::SecurityClassification::Internal;
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PySecurityClassification);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyEnterpriseTenantContext);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyEnterpriseContext);
