// What this topic provides to the module: the governance engine's classes and the
// envelope-intersection exception. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/zarn/zarn_address.hpp"
#include "bindings/python/zarn/zarn_agent.hpp"
#include "bindings/python/zarn/zarn_bridge.hpp"
#include "bindings/python/zarn/zarn_chain.hpp"
#include "bindings/python/zarn/zarn_clearance.hpp"
#include "bindings/python/zarn/zarn_delegation.hpp"
#include "bindings/python/zarn/zarn_dispatcher.hpp"
#include "bindings/python/zarn/zarn_engine.hpp"
#include "bindings/python/zarn/zarn_enums.hpp"
#include "bindings/python/zarn/zarn_envelopes.hpp"
#include "bindings/python/zarn/zarn_exceptions.hpp"
#include "bindings/python/zarn/zarn_functions.hpp"
#include "bindings/python/zarn/zarn_held.hpp"
#include "bindings/python/zarn/zarn_knowledge.hpp"
#include "bindings/python/zarn/zarn_org.hpp"
#include "bindings/python/zarn/zarn_rbac.hpp"
#include "bindings/python/zarn/zarn_snapshot.hpp"
#include "bindings/python/zarn/zarn_vacancy.hpp"
#include "bindings/python/zarn/zarn_values.hpp"
#include "bindings/python/zarn/zarn_verdict.hpp"

namespace verided::py::zarn {

namespace {

constexpr Provided kEntries[]{
    cls<PyGovernanceEngine>(),
    cls<PyGovernanceVerdict>(),
    cls<PyGovernanceContext>(),
    cls<PyGradientZone>(),
    cls<PyTrustPostureLevel>(),
    cls<PyEnforcementMode>(),
    cls<PyHeldAction>(),
    cls<PyApprovalState>(),
    cls<PyMemoryHeldActionStore>(),
    cls<PyChainVerificationResult>(),
    cls<PyEnvelopeSnapshot>(),
    cls<PyTieredAuditDispatcher>(),
    cls<PyClassificationLevel>(),
    cls<PyKnowledgeItem>(),
    cls<PyKnowledgeSharePolicy>(),
    cls<PyRoleClearance>(),
    cls<PyVettingStatus>(),
    cls<PyAccessDecision>(),
    cls<PyExplainStep>(),
    cls<PyExplainedAccessDecision>(),
    cls<PyBridge>(),
    cls<PyBridgeApprovalStatus>(),
    cls<PyAddress>(),
    cls<PyCompiledOrg>(),
    cls<PyOrgNode>(),
    cls<PyRoleSummary>(),
    cls<PyVacancyStatus>(),
    cls<PyVacancyDesignation>(),
    cls<PyRoleEnvelope>(),
    cls<PyTaskEnvelope>(),
    cls<PyEffectiveEnvelopeSnapshot>(),
    cls<PyDimensionName>(),
    cls<PyDimensionVerdict>(),
    cls<PyFiniteF64>(),
    cls<PyDegenerateWarning>(),
    cls<PyEnvelopeWarning>(),
    cls<PyGovernanceErrorValue>(),
    cls<PyMonotonicTighteningError>(),
    cls<PyDelegationRecord>(),
    cls<PyGovernedAgent>(),
    cls<PyRecorder>(),
    cls<PyRbacCell>(),
    cls<PyRbacMatrix>(),
    fn<&zarn_intersect_envelopes>(),
    fn<&split_envelope>(),
    fn<&validate_split>(),
    exc<kEnvelopeIntersectionError>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::zarn
