// What this topic provides to the module: enterprise security. The module's registration
// list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/enterprise_security/abac_classes.hpp"
#include "bindings/python/enterprise_security/audit_logger.hpp"
#include "bindings/python/enterprise_security/audit_outcome.hpp"
#include "bindings/python/enterprise_security/enterprise_exceptions.hpp"
#include "bindings/python/enterprise_security/policy_engine.hpp"
#include "bindings/python/enterprise_security/rbac_evaluator.hpp"
#include "bindings/python/enterprise_security/rbac_values.hpp"
#include "bindings/python/enterprise_security/token_manager.hpp"

namespace verided::py::enterprise_security {

namespace {

constexpr Provided kEntries[]{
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
    cls<PyPolicyEngine>(),
    cls<PyTokenManager>(),
    cls<PyAuditOutcome>(),
    fn<&app_admin_role_def>(),
    fn<&app_operator_role_def>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::enterprise_security
