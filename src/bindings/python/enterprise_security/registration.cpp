// What this topic provides to the module: enterprise security, and the audit anchor class
// that follows it. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/enterprise_security/abac_classes.hpp"
#include "bindings/python/enterprise_security/audit_anchor.hpp"
#include "bindings/python/enterprise_security/audit_logger.hpp"
#include "bindings/python/enterprise_security/audit_outcome.hpp"
#include "bindings/python/enterprise_security/audit_records.hpp"
#include "bindings/python/enterprise_security/compliance_manager.hpp"
#include "bindings/python/enterprise_security/enterprise_contexts.hpp"
#include "bindings/python/enterprise_security/enterprise_exceptions.hpp"
#include "bindings/python/enterprise_security/policy_engine.hpp"
#include "bindings/python/enterprise_security/rbac_evaluator.hpp"
#include "bindings/python/enterprise_security/rbac_policy.hpp"
#include "bindings/python/enterprise_security/rbac_values.hpp"
#include "bindings/python/enterprise_security/sso_provider.hpp"
#include "bindings/python/enterprise_security/tenancy_classes.hpp"
#include "bindings/python/enterprise_security/token_manager.hpp"

namespace verided::py::enterprise_security {

namespace {

// Each entry is a compile-time descriptor, so the table needs no start-up code. A class listed
// here also needs its header among the includes above, and one that is left out does not reach the
// module through this topic.
constexpr Provided kEntries[]{
    // Three kinds of entry share the table: `cls` names a bound C++ type, `exc` an exception or
    // warning object, and `fn` a free function by its address. They mix freely because each one
    // yields a `Provided`.
    cls<PyPermission>(),
    cls<PyRole>(),
    cls<PyUser>(),
    cls<PyRbacEvaluator>(),
    cls<PyAbacPolicy>(),
    cls<PyAbacEvaluator>(),
    exc<kUnconstrainedPolicyWarning>(),
    cls<PyAuditLogger>(),
    cls<PyAuditFilter>(),
    cls<PyAccessDecision>(),
    cls<PyTenantStatus>(),
    cls<PyTenantInfo>(),
    cls<PyEnterpriseTenantContext>(),
    cls<PyTenantRegistry>(),
    cls<PyRbacPolicy>(),
    cls<PyRbacPolicyBuilder>(),
    cls<PyRoleBuilder>(),
    cls<PySecurityClassification>(),
    cls<PyEnterpriseContext>(),
    cls<PyPolicyEngine>(),
    cls<PyComplianceManager>(),
    cls<PyTokenManager>(),
    cls<PySSOProvider>(),
    cls<PyAuditEvent>(),
    cls<PyAuditOutcome>(),
    cls<PyAuditActor>(),
    cls<PyAuditResource>(),
    fn<&app_admin_role_def>(),
    fn<&app_operator_role_def>(),
    cls<PyAuditAnchor>(),
};

}  // namespace

// The span views the static table without copying it, so it stays valid for the whole run of the
// program and callers own nothing. The table itself has internal linkage, which makes this
// function the way to it from other translation units.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::enterprise_security
