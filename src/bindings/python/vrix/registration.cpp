// What this topic provides to the module: the trust protocol's exception family and classes.
// The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/vrix/vrix_exceptions.hpp"
#include "bindings/python/vrix/vrix_artifact.hpp"
#include "bindings/python/vrix/vrix_authority.hpp"
#include "bindings/python/vrix/vrix_chain.hpp"
#include "bindings/python/vrix/vrix_compliance_values.hpp"
#include "bindings/python/vrix/vrix_delegation.hpp"
#include "bindings/python/vrix/vrix_jwt_claims.hpp"
#include "bindings/python/vrix/vrix_keys.hpp"
#include "bindings/python/vrix/vrix_ledger_classes.hpp"
#include "bindings/python/vrix/vrix_lineage.hpp"
#include "bindings/python/vrix/vrix_operations.hpp"
#include "bindings/python/vrix/vrix_pseudo_agent.hpp"
#include "bindings/python/vrix/vrix_reasoning.hpp"
#include "bindings/python/vrix/vrix_records.hpp"
#include "bindings/python/vrix/vrix_strict_enforcer.hpp"
#include "bindings/python/vrix/vrix_tracker.hpp"
#include "bindings/python/vrix/vrix_verdicts.hpp"
#include "bindings/python/vrix/vrix_stores.hpp"
#include "bindings/python/vrix/vrix_tsa.hpp"
#include "bindings/python/vrix/vrix_functions.hpp"
#include "bindings/python/vrix/vrix_human_origin.hpp"
#include "bindings/python/vrix/vrix_runner_configs.hpp"

namespace verided::py::vrix {

namespace {

// Three kinds of entry share this array: `exc` for exception definitions, `cls` for types and `fn`
// for free functions given by address. Each becomes a `Provided` constant, so the table is fixed
// at compile time and its length is deduced from the braces. Kinds may be mixed freely, as the
// classes after the function entries show.
constexpr Provided kEntries[]{
    // The validation and authority exceptions listed here are the ones the authority classes raise
    // through `custom_error`. Those classes name the same definition objects, so an exception
    // entry must name the object that the raising code uses, not a second one with equal text.
    exc<kVrixError>(),
    exc<kVrixValidationError>(),
    exc<kVrixAuthorityError>(),
    exc<kVrixEnvelopeError>(),
    exc<kVrixConstraintError>(),
    exc<kVrixDelegationError>(),
    cls<PyVessChain>(),
    cls<PyKeyPair>(),
    cls<PySignature>(),
    cls<PyOrgId>(),
    cls<PyAgentId>(),
    cls<PyAlgorithmId>(),
    cls<PySignedArtifact>(),
    cls<PyDelegationRecord>(),
    cls<PyAuditAnchor>(),
    cls<PyGenesisRecord>(),
    cls<PyCapabilityAttestation>(),
    cls<PyConstraintEnvelope>(),
    cls<PyTrustLineageChain>(),
    cls<PyTrustOperations>(),
    cls<PyDelegationChain>(),
    cls<PyDelegationScope>(),
    cls<PyOrganizationalAuthority>(),
    cls<PyAuthorityRegistry>(),
    cls<PyActionType>(),
    cls<PyTracker>(),
    cls<PyResourceLimits>(),
    cls<PyConstraintDimensions>(),
    cls<PyResourceConsumption>(),
    cls<PyActionOutcome>(),
    cls<PyVerifyOptions>(),
    cls<PyNonceTracker>(),
    cls<PyJwtClaims>(),
    cls<PyLedgerIntegrity>(),
    cls<PySubjectType>(),
    cls<PyVerdict>(),
    cls<PyHeldBehavior>(),
    cls<PyHoldQueue>(),
    cls<PyInMemoryLedger>(),
    cls<PyEuAiActArticle>(),
    cls<PyOwaspAgenticItem>(),
    cls<PyRotationStatus>(),
    cls<PyTrustScoreConfig>(),
    cls<PyReasoningTrace>(),
    cls<PyEvidenceReference>(),
    cls<PyConfidentialityLevel>(),
    cls<PyReasoningVerificationLevel>(),
    cls<PyStrictEnforcer>(),
    cls<PyMemoryStore>(),
    cls<PySqlxStore>(),
    cls<PyFilesystemStore>(),
    cls<PyTsaConfig>(),
    fn<&vrix_create_challenge>(),
    fn<&vrix_posture_score>(),
    fn<&vrix_chain_depth_score>(),
    fn<&vrix_constraint_coverage_score>(),
    fn<&vrix_track_record_score>(),
    fn<&vrix_suggest_eu_ai_act_articles>(),
    cls<PyHumanOrigin>(),
    cls<PyPseudoAgent>(),
    cls<PyPseudoAgentConfig>(),
    cls<PyRotationConfig>(),
    cls<PyGovernedTaodConfig>(),
};

}  // namespace

// Returns a read-only view of the static array, valid for the whole program, with nothing copied.
// Other topics define a function of the same name, and only the enclosing namespace tells them
// apart, so this one must stay inside `vrix`.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::vrix
