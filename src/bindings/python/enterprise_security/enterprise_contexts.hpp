// The values behind the Python classes `SecurityClassification` (a four-level sensitivity
// label), `EnterpriseTenantContext` (a tenant's identity with the administrative bypass
// mode, its reason kept for the audit trail) and `EnterpriseContext` (the core context:
// tenant, user and classification over an execution part Python never reads). All are fixed after creation; `with_` steps return copies.
#pragma once

#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "enterprise/context/enterprise_context.hpp"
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
  enterprise::EnterpriseContext context = enterprise::EnterpriseContext::make();
};

}  // namespace verided::py::enterprise_security

VERIDED_PY_CLASS(verided::py::enterprise_security::PySecurityClassification);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyEnterpriseTenantContext);
VERIDED_PY_CLASS(verided::py::enterprise_security::PyEnterpriseContext);
