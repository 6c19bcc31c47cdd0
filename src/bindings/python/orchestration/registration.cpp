// What this topic provides to the module: the orchestration governance classes. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/orchestration/accountability.hpp"
#include "bindings/python/orchestration/audit.hpp"
#include "bindings/python/orchestration/budget.hpp"
#include "bindings/python/orchestration/coordination.hpp"
#include "bindings/python/orchestration/delegate.hpp"
#include "bindings/python/orchestration/dereliction.hpp"
#include "bindings/python/orchestration/diagnosis.hpp"
#include "bindings/python/orchestration/engine_config.hpp"
#include "bindings/python/orchestration/governance_hooks.hpp"
#include "bindings/python/orchestration/history.hpp"
#include "bindings/python/orchestration/holds.hpp"
#include "bindings/python/orchestration/lifecycle.hpp"
#include "bindings/python/orchestration/mcp_bridge.hpp"
#include "bindings/python/orchestration/plan_monitor.hpp"
#include "bindings/python/orchestration/reasoning.hpp"
#include "bindings/python/orchestration/recomposition.hpp"
#include "bindings/python/orchestration/supervisor.hpp"
#include "bindings/python/orchestration/transport.hpp"
#include "bindings/python/orchestration/zarn_engine.hpp"
#include "bindings/python/orchestration/planning.hpp"
#include "bindings/python/orchestration/composed_plan.hpp"
#include "bindings/python/orchestration/context_injection.hpp"
#include "bindings/python/orchestration/l3_verdict.hpp"
#include "bindings/python/orchestration/structured_request.hpp"
#include "bindings/python/orchestration/summarizer.hpp"
#include "bindings/python/orchestration/wire_records.hpp"

namespace verided::py::orchestration {

namespace {

// Lists the classes this topic hands to the module, with one `Provided` value for each, and leaves
// `entries` to give the list out. The array is constexpr, so every `cls<...>()` call must stay
// usable in a constant expression, and an entry cannot depend on anything known only at run time.
// The unnamed namespace keeps the name `kEntries` local to this translation unit. The size is
// deduced from the initialiser, so adding or removing an entry needs no count to be changed
// elsewhere.
constexpr Provided kEntries[]{
    // An entry names a C++ wrapper type, so the header that declares the type has to be among the
    // includes above before its line can compile. Being listed does not mean that Python can
    // construct the class: `PyOrchSummarizedContext` and `PyOrchSupervisorResult` are entries, yet
    // their definitions give no constructor. Wrapper types that work together are listed
    // separately. `OrchGovernedSupervisor.run` returns a `PyOrchSupervisorResult`, for example,
    // and each of the two has a line of its own.
    cls<PyOrchMonitorConfig>(),
    cls<PyOrchMonitorResult>(),
    cls<PyOrchPlanMonitor>(),
    cls<PyOrchGovernanceHooks>(),
    cls<PyOrchLifecycleState>(),
    cls<PyOrchAgentRecord>(),
    cls<PyOrchAgentLifecycleManager>(),
    cls<PyOrchCascadeTrigger>(),
    cls<PyOrchCascadeEvent>(),
    cls<PyOrchCascadeManager>(),
    cls<PyOrchAuditEventType>(),
    cls<PyOrchAuditRecord>(),
    cls<PyOrchAuditTrail>(),
    cls<PyOrchAccountabilityOutcome>(),
    cls<PyOrchAccountabilityRecord>(),
    cls<PyOrchAccountabilityTracker>(),
    cls<PyOrchClearanceEnforcer>(),
    cls<PyOrchBypassManager>(),
    cls<PyOrchHeldAction>(),
    cls<PyOrchBypassRecord>(),
    cls<PyOrchVacancyManager>(),
    cls<PyOrchVacancyEvent>(),
    cls<PyOrchOrphanType>(),
    cls<PyOrchVacancyAction>(),
    cls<PyOrchDerelictionConfig>(),
    cls<PyOrchDerelictionDetector>(),
    cls<PyOrchDerelictionWarning>(),
    cls<PyOrchDerelictionSeverity>(),
    cls<PyOrchGovernanceBudgetTracker>(),
    cls<PyOrchBudgetSnapshot>(),
    cls<PyOrchDimensionSnapshot>(),
    cls<PyOrchBudgetEvent>(),
    cls<PyOrchBudgetEventType>(),
    cls<PyOrchBudgetWarningConfig>(),
    cls<PyOrchBudgetWarningZone>(),
    cls<PyOrchBudgetWarning>(),
    cls<PyOrchBudgetEvaluator>(),
    cls<PyOrchBudgetPolicy>(),
    cls<PyOrchChildAllocation>(),
    cls<PyOrchEnvelopeAllocator>(),
    cls<PyOrchMessageTransport>(),
    cls<PyOrchTransportEnvelope>(),
    cls<PyOrchTransportPayload>(),
    cls<PyOrchGovernedSupervisor>(),
    cls<PyOrchSupervisorConfig>(),
    cls<PyOrchSupervisorResult>(),
    cls<PyOrchGovernanceSnapshot>(),
    cls<PyOrchZarnEngineConfig>(),
    cls<PyOrchDelegateResult>(),
    cls<PyOrchResearchResult>(),
    cls<PyOrchZarnEngine>(),
    cls<PyOrchZarnMcpBridge>(),
    cls<PyOrchReasoningStore>(),
    cls<PyOrchHistoryConfig>(),
    cls<PyOrchRecompositionAction>(),
    cls<PyOrchRecompositionResult>(),
    cls<PyOrchRecoveryStrategy>(),
    cls<PyOrchDiagnosis>(),
    cls<PyOrchDiagnosisCategory>(),
    cls<PyOrchClearanceLevel>(),
    cls<PyOrchAgentCapability>(),
    cls<PyOrchTurnRole>(),
    cls<PyOrchConversationHistory>(),
    cls<PyOrchTraceEmitter>(),
    cls<PyOrchReasoningRecord>(),
    cls<PyOrchDutyType>(),
    cls<PyOrchToolPolicy>(),
    cls<PyOrchAgentContext>(),
    cls<PyOrchMcpVerdict>(),
    cls<PyOrchClarificationMessage>(),
    cls<PyOrchDelegationMessage>(),
    cls<PyOrchDelegationResult>(),
    cls<PyOrchEscalationMessage>(),
    cls<PyOrchDelegationPriority>(),
    cls<PyOrchEscalationSeverity>(),
    cls<PyOrchEscalationAction>(),
    cls<PyOrchSubtask>(),
    cls<PyOrchSpawnPolicyConfig>(),
    cls<PyOrchDesignedAgentSpec>(),
    cls<PyOrchCapabilityMatcher>(),
    cls<PyOrchComposedEdgeType>(),
    cls<PyOrchComposedNode>(),
    cls<PyOrchComposedEdge>(),
    cls<PyOrchComposedPlan>(),
    cls<PyOrchInjectionMethod>(),
    cls<PyOrchInjectionResult>(),
    cls<PyOrchContextInjector>(),
    cls<PyOrchL3VerdictSource>(),
    cls<PyOrchL3LayerResult>(),
    cls<PyOrchL3Verdict>(),
    cls<PyOrchStructuredRequest>(),
    cls<PyOrchTaodResultWire>(),
    cls<PyOrchCallerEventWire>(),
    cls<PyOrchSummarizerConfig>(),
    cls<PyOrchSummarizedContext>(),
};

}  // namespace

// Returns a view, not a copy: the span holds a pointer to `kEntries` and its length. The array has
// static storage duration, so the span stays valid after the call and the caller has nothing to
// free. The elements are const and cannot be changed through it. The length comes from the array
// type, so it follows the list above without any edit here.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::orchestration
