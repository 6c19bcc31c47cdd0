// What this topic provides to the module: the agent classes of the LLM client, agents and
// their budgets, the orchestration runtime, checkpoints and their storages, and the LLM
// exception family that ends the agent area. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/pellix/a2a_bus.hpp"
#include "bindings/python/pellix/a2a_card.hpp"
#include "bindings/python/pellix/a2a_protocol.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/agent_executor.hpp"
#include "bindings/python/pellix/budget.hpp"
#include "bindings/python/pellix/budget_window.hpp"
#include "bindings/python/pellix/compliance_records.hpp"
#include "bindings/python/pellix/checkpoint.hpp"
#include "bindings/python/pellix/cost_tracker.hpp"
#include "bindings/python/pellix/decision.hpp"
#include "bindings/python/pellix/dx_trust_manager.hpp"
#include "bindings/python/pellix/ensemble_agents.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/llm_deployment.hpp"
#include "bindings/python/pellix/llm_exceptions.hpp"
#include "bindings/python/pellix/multi_agent_orchestrator.hpp"
#include "bindings/python/pellix/orchestration_runtime.hpp"
#include "bindings/python/pellix/supervisor_agent.hpp"
#include "bindings/python/pellix/unified_budget.hpp"
#include "bindings/python/pellix/caller_event_stream.hpp"
#include "bindings/python/pellix/delegate_engine.hpp"
#include "bindings/python/pellix/shadow_enforcer.hpp"
#include "bindings/python/pellix/stream_handlers.hpp"
#include "bindings/python/pellix/output.hpp"
#include "bindings/python/pellix/streaming_agent.hpp"
#include "bindings/python/pellix/taod_runner.hpp"
#include "bindings/python/pellix/taod_wire.hpp"
#include "bindings/python/pellix/circuit_breaker.hpp"
#include "bindings/python/pellix/memory.hpp"
#include "bindings/python/pellix/multisig.hpp"
#include "bindings/python/pellix/permission_manager.hpp"
#include "bindings/python/pellix/posture_system.hpp"
#include "bindings/python/pellix/tools.hpp"
#include "bindings/python/pellix/trust_vocabulary.hpp"
#include "bindings/python/pellix/verification.hpp"
#include "bindings/python/pellix/tool_execution.hpp"
#include "bindings/python/pellix/tool_records.hpp"
#include "bindings/python/pellix/agent_builder.hpp"
#include "bindings/python/pellix/media_inputs.hpp"
#include "bindings/python/pellix/media_processors.hpp"
#include "bindings/python/pellix/multimodal_orchestrator.hpp"
#include "bindings/python/pellix/agent_values.hpp"
#include "bindings/python/pellix/loop_records.hpp"
#include "bindings/python/pellix/conversation_records.hpp"
#include "bindings/python/pellix/cost_config.hpp"
#include "bindings/python/pellix/observability_classes.hpp"
#include "bindings/python/pellix/trace_events.hpp"
#include "bindings/python/pellix/ux_helper.hpp"
#include "bindings/python/pellix/worker_agent.hpp"
#include "bindings/python/pellix/structured_output.hpp"
#include "bindings/python/pellix/manifests.hpp"
#include "bindings/python/pellix/mcp_info.hpp"
#include "bindings/python/pellix/azure_config.hpp"
#include "bindings/python/pellix/tool_hydrator.hpp"

#include "bindings/python/pellix/unified_memory.hpp"
#include "bindings/python/pellix/agent_interrupt.hpp"
#include "bindings/python/pellix/journeys.hpp"

namespace verided::py::pellix {

namespace {

// The table is a compile-time constant: every entry has to be a constant expression, so building
// it runs no Python code and needs neither the interpreter nor its lock. Its length follows from
// the initializer, so adding or removing an entry needs no count to be updated. Each class and
// exception appears once.
constexpr Provided kEntries[]{
    // A cls entry is keyed by the C++ struct behind the Python class, the same type its header
    // hands to VERIDED_PY_CLASS; for example, posture_system.hpp defines PyPostureSystem, and
    // cls<PyPostureSystem>() lists it here. The exc entries, one run of six after PyAgentExecutor,
    // take a constant as template argument instead of a type. A new entry needs its header among
    // the includes above, because the template argument must be declared before the table names
    // it.
    cls<PyAgentConfig>(),
    cls<PyLlmClient>(),
    cls<PyAgent>(),
    cls<PyCostTracker>(),
    cls<PyBudgetTracker>(),
    cls<PyBudgetSnapshot>(),
    cls<PyBudgetWindow>(),
    cls<PyWindowSnapshot>(),
    cls<PyBudgetClock>(),
    cls<PyUnifiedBudgetTracker>(),
    cls<PyUnifiedCostRecord>(),
    cls<PyUnifiedBudgetSnapshot>(),
    cls<PyOrchestrationRuntime>(),
    cls<PyAgentCheckpoint>(),
    cls<PyInMemoryCheckpointStorage>(),
    cls<PyFileCheckpointStorage>(),
    cls<PyAgentCard>(),
    cls<PyAgentRegistry>(),
    cls<PyInMemoryMessageBus>(),
    cls<PyA2AProtocol>(),
    cls<PyToolCallRequest>(),
    cls<PyOrchestrationDecision>(),
    cls<PyTaodResultWire>(),
    cls<PyCallerEventWire>(),
    cls<PyTaodConfig>(),
    cls<PyTaodRunner>(),
    cls<PyCallerEventStream>(),
    cls<PyDelegateEngine>(),
    cls<PyOutputSchema>(),
    cls<PyRetryConfig>(),
    cls<PyResponseFormat>(),
    cls<PyResponseSchema>(),
    cls<PyStreamHandler>(),
    cls<PyTokenCollector>(),
    cls<PyStreamEvent>(),
    cls<PyChannelStreamHandler>(),
    cls<PyStreamingAgent>(),
    cls<PyLlmDeployment>(),
    cls<PyUXHelper>(),
    cls<PyDxTrustManager>(),
    cls<PyUnifiedMemory>(),
    cls<PyAgentInterrupt>(),
    cls<PyJourneyStep>(),
    cls<PyJourneyResult>(),
    cls<PyJourneyOrchestrator>(),
    cls<PyWorkerAgent>(),
    cls<PySupervisorAgent>(),
    cls<PyRoutingStrategy>(),
    cls<PyMultiAgentOrchestrator>(),
    cls<PyEnsembleAgent>(),
    cls<PyMapReduceAgent>(),
    cls<PyRetryPolicy>(),
    cls<PyAgentExecutor>(),
    exc<kLlmError>(),
    exc<kLlmApiError>(),
    exc<kLlmAuthError>(),
    exc<kLlmProviderError>(),
    exc<kLlmTimeoutError>(),
    exc<kBudgetWindowExceeded>(),
    cls<PyTrustLevel>(),
    cls<PyCapability>(),
    cls<PyVrixPosture>(),
    cls<PyTrustPosture>(),
    cls<PyPostureSystem>(),
    cls<PyToolParam>(),
    cls<PyToolDef>(),
    cls<PyToolRegistry>(),
    cls<PySessionMemory>(),
    cls<PySharedMemory>(),
    cls<PyPermissionManager>(),
    cls<PyVerificationConfig>(),
    cls<PyVerificationResult>(),
    cls<PyResourceUsageSnapshot>(),
    cls<PyMultiSigPolicy>(),
    cls<PyMultiSigBundle>(),
    cls<PyMultiSigResult>(),
    cls<PyShadowEnforcer>(),
    cls<PyShadowRecord>(),
    cls<PyShadowReport>(),
    cls<PyCircuitBreakerConfig>(),
    cls<PyCircuitBreakerRegistry>(),
    cls<PyToolCallResult>(),
    cls<PyToolOutputConfig>(),
    cls<PyPathSandbox>(),
    cls<PyToolExecutor>(),
    cls<PyLlmAgentBuilder>(),
    cls<PyBuiltAgent>(),
    cls<PyImageInput>(),
    cls<PyAudioInput>(),
    cls<PyMultimodalInput>(),
    cls<PyVisionProcessor>(),
    cls<PyAudioProcessor>(),
    cls<PyMultimodalOrchestrator>(),
    cls<PyLlmProvider>(),
    cls<PyMessageRole>(),
    cls<PyFinishReason>(),
    cls<PyMemoryConfigKind>(),
    cls<PyAgentNextStep>(),
    cls<PyExecutionMode>(),
    cls<PyProviderCapability>(),
    cls<PyAgentPosture>(),
    cls<PyDecision>(),
    cls<PyObservation>(),
    cls<PyAgentResult>(),
    cls<PyToolCallRecord>(),
    cls<PyToolAccess>(),
    cls<PyTokenUsage>(),
    cls<PyLlmResponse>(),
    cls<PyConversationTurn>(),
    cls<PySpanContext>(),
    cls<PyMetricsCollector>(),
    cls<PyTracingManager>(),
    cls<PyLogAggregator>(),
    cls<PyObservabilityManager>(),
    cls<PyTraceEvent>(),
    cls<PyAgentDiagnostics>(),
    cls<PyModelPricing>(),
    cls<PyCostConfig>(),
    cls<PyCostConfigBuilt>(),
    cls<PyCostRecord>(),
    cls<PyCostSnapshot>(),

    cls<PyStructuredOutput>(),
    cls<PyPersistentMemory>(),
    cls<PyGovernanceSection>(),
    cls<PyAgentManifest>(),
    cls<PyAppManifest>(),
    cls<PyAgentMcpServerCapabilities>(),
    cls<PyAgentMcpServerInfo>(),
    cls<PyAgentMcpToolInfo>(),
    cls<PyAgentMcpResourceInfo>(),
    cls<PyAzureOpenAiConfig>(),
    cls<PyToolSearchResult>(),
    cls<PyToolHydratorConfig>(),
    cls<PyToolHydrator>(),

    cls<PyHumanCompetency>(),
    cls<PyCompetencyRequirement>(),
    cls<PyComplianceStatus>(),
    cls<PyComplianceReport>(),
};

}  // namespace

// The table is local to this source file, and this function is how other code reaches it. The span
// only views the array and copies nothing; as the array has static storage, callers may keep the
// span without owning anything. Its length comes from the array's type, so it covers new entries
// without a change here.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::pellix
