// Enterprise security: access control, tenancy and the enterprise audit logger.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/audit/audit_logger.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "Permission"),
    later(K::Class, "Role"),
    later(K::Class, "User"),
    later(K::Class, "RbacEvaluator"),
    later(K::Class, "AbacPolicy"),
    later(K::Class, "AbacEvaluator"),
    later(K::Exception, "UnconstrainedPolicyWarning"),
    cls<PyAuditLogger>("AuditLogger"),
    cls<PyAuditFilter>("AuditFilter"),
    later(K::Class, "AccessDecision"),
    later(K::Class, "TenantStatus"),
    later(K::Class, "TenantInfo"),
    later(K::Class, "EnterpriseTenantContext"),
    later(K::Class, "TenantRegistry"),
    later(K::Class, "RbacPolicy"),
    later(K::Class, "RbacPolicyBuilder"),
    later(K::Class, "RoleBuilder"),
    later(K::Class, "SecurityClassification"),
    later(K::Class, "EnterpriseContext"),
    later(K::Class, "PolicyEngine"),
    later(K::Class, "ComplianceManager"),
    later(K::Class, "TokenManager"),
    later(K::Class, "SSOProvider"),
    later(K::Class, "AuditEvent"),
    later(K::Class, "AuditOutcome"),
    later(K::Class, "AuditActor"),
    later(K::Class, "AuditResource"),
    later(K::Function, "app_admin_role"),
    later(K::Function, "app_operator_role"),
};

}  // namespace

int register_enterprise(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
