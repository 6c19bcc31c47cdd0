// What this topic provides to the module: the trust project's classes. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/dravel/audit_session.hpp"
#include "bindings/python/dravel/bundle.hpp"
#include "bindings/python/dravel/dimensions.hpp"
#include "bindings/python/dravel/dravel_project.hpp"
#include "bindings/python/dravel/enforcers.hpp"
#include "bindings/python/dravel/envelope.hpp"
#include "bindings/python/dravel/managers.hpp"
#include "bindings/python/dravel/record_classes.hpp"
#include "bindings/python/dravel/dravel_functions.hpp"
#include "bindings/python/dravel/dravel_reports.hpp"
#include "bindings/python/dravel/diagnostics.hpp"

namespace verided::py::dravel {

namespace {

// The table mixes classes and free functions, so entries are not grouped by kind. It is constexpr,
// which means each cls and fn entry must be a compile-time constant. All nine record classes from
// record_classes.hpp are listed here.
constexpr Provided kEntries[]{
    // Both helpers take their subject as a template argument, a type for cls and a function
    // address for fn, so a misspelled name stops the build. A class left out of the table gives no
    // such error; it is just not among the entries this topic hands over.
    cls<PyTrustProject>(),
    cls<PyConstraintEnvelope>(),
    cls<PyStrictEnforcer>(),
    cls<PyVerdictDetail>(),
    cls<PyEnforcementContext>(),
    cls<PyRepairReport>(),
    cls<PyVerificationBundle>(),
    cls<PyConformanceReport>(),
    cls<PyDelegationManager>(),
    cls<PyDelegate>(),
    cls<PyHoldManager>(),
    cls<PyHoldRecord>(),
    cls<PyMirrorManager>(),
    cls<PyTemplateRegistry>(),
    cls<PyShadowRecord>(),
    cls<PyShadowReport>(),
    cls<PyShadowConfig>(),
    cls<PyShadowEnforcer>(),
    cls<PyAuditSession>(),
    cls<PyFileChange>(),
    cls<PyIntersectionResult>(),
    cls<PyDecisionRecord>(),
    cls<PyMilestoneRecord>(),
    cls<PyTrustExecutionRecord>(),
    cls<PyInterventionRecord>(),
    cls<PyMirrorRecords>(),
    cls<PyCompetencyMap>(),
    cls<PyEscalationRecord>(),
    cls<PyAnchorRecord>(),
    cls<PyProjectManifest>(),
    cls<PyOperationalConstraints>(),
    cls<PyDataAccessConstraints>(),
    cls<PyFinancialConstraints>(),
    cls<PyTemporalConstraints>(),
    cls<PyCommunicationConstraints>(),
    fn<&run_conformance>(),
    fn<&migrate_project>(),
    fn<&intersect_constraints_def>(),
    fn<&generate_audit_report>(),
    cls<PyCheckRecord>(),
    cls<PyConstraintDiagnostics>(),
    fn<&analyze_constraints_def>(),
    cls<PyHeldBehavior>(),
    cls<PyPostureTransitionRequest>(),
    cls<PyActionResult>(),
    cls<PyVerificationReport>(),
    cls<PyVerificationIssue>(),
};

}  // namespace

// The span only points at the table and copies nothing. It stays valid after the call because
// kEntries has static storage duration.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::dravel
