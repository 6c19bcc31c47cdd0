// What this topic provides to the module: the delegate record classes, the engines over
// them and the delegate exception tree. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/delegate/delegate_access.hpp"
#include "bindings/python/delegate/delegate_cascade.hpp"
#include "bindings/python/delegate/delegate_conformance.hpp"
#include "bindings/python/delegate/delegate_dispatch.hpp"
#include "bindings/python/delegate/delegate_envelopes.hpp"
#include "bindings/python/delegate/delegate_exceptions.hpp"
#include "bindings/python/delegate/delegate_genesis.hpp"
#include "bindings/python/delegate/delegate_operations.hpp"
#include "bindings/python/delegate/delegate_records.hpp"

namespace verided::py::delegate {

namespace {

// Each row names its subject as a template argument, so a misspelt or undeclared name fails at
// compile time, not at import. `cls` takes a bound class, `exc` an exception type and `fn` the
// address of a free function. A new binding needs a row here to be among this topic's entries; the
// array's length follows from its rows.
constexpr Provided kEntries[]{
    // Rows are not sorted by kind. Exceptions stand between classes and functions:
    // kDelegateEnvelopeError, for one, follows the function delegate_check_zarn_access and comes
    // before the class PyDelegateRoleEnvelope. Read the wrapper, not the position, to tell what a
    // row adds. kDelegateError precedes the other exceptions in the table.
    cls<PyDelegateId>(),
    cls<PyDelegateIdentity>(),
    cls<PyDelegateIdentityMetadata>(),
    cls<PyDelegateRole>(),
    cls<PyDelegateRoleId>(),
    cls<PyDelegateRoleBinding>(),
    cls<PyDelegateRoleScope>(),
    cls<PyDelegateCapabilitySet>(),
    cls<PyDelegateVoiceAttrs>(),
    cls<PyDelegateRoleLifecycleState>(),
    cls<PyDelegateLifecycleState>(),
    cls<PyDelegateConstraintEnvelope>(),
    cls<PyDelegateMessage>(),
    cls<PyDelegateInboundIntentEnvelope>(),
    cls<PyDelegateIntentSource>(),
    cls<PyDelegateGenesisRecord>(),
    cls<PyDelegateAuditChainRecord>(),
    cls<PyDelegatePrincipal>(),
    cls<PyDelegatePostureLevel>(),
    exc<kDelegateError>(),
    exc<kDelegateGenesisError>(),
    exc<kDelegateLifecycleError>(),
    exc<kDelegateAccessDeniedError>(),
    cls<PyDelegateTrustKeyPair>(),
    cls<PyDelegateRehydrationProof>(),
    cls<PyDelegateChainId>(),
    cls<PyDelegateAuditChain>(),
    cls<PyDelegateLifecycle>(),
    cls<PyDelegateDispatchEngine>(),
    cls<PyDelegateDispatchOutcome>(),
    cls<PyDelegateOrgDefinition>(),
    cls<PyDelegateCompiledOrg>(),
    cls<PyDelegateKnowledgeItem>(),
    cls<PyDelegateRoleClearance>(),
    cls<PyDelegateTrustPostureLevel>(),
    cls<PyDelegateKnowledgeSharePolicy>(),
    cls<PyDelegateZarnBridge>(),
    cls<PyDelegateAccessDecision>(),
    fn<&delegate_verify_genesis>(),
    fn<&delegate_rooted_genesis>(),
    fn<&delegate_legal_next>(),
    fn<&delegate_is_legal_transition>(),
    fn<&delegate_compile_org>(),
    fn<&delegate_check_zarn_access>(),
    exc<kDelegateEnvelopeError>(),
    exc<kDelegateCascadeError>(),
    exc<kDelegateTenantIsolationError>(),
    exc<kDelegateCascadeWideningError>(),
    exc<kDelegateTighteningError>(),
    cls<PyDelegateRoleEnvelope>(),
    cls<PyDelegateTaskEnvelope>(),
    cls<PyDelegateDelegationScope>(),
    cls<PyDelegateZarnConstraintEnvelope>(),
    cls<PyDelegateTenantScope>(),
    cls<PyDelegateEffectiveEnvelopeSnapshot>(),
    cls<PyDelegateCascadeApproval>(),
    cls<PyDelegateTenantScopedCascade>(),
    fn<&delegate_effective_multi_role_envelope>(),
    exc<kDelegateConformanceError>(),
    cls<PyDelegateConformanceVector>(),
    fn<&delegate_spec_vectors>(),
    fn<&delegate_validate_vector_set>(),
    fn<&delegate_conformance_vectors_json>(),
};

}  // namespace

// The span views the array in place and copies nothing. The array has static storage, so the view
// stays valid for as long as the program runs, and its length comes from the array type.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::delegate
