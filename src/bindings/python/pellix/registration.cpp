// What this topic provides to the module: the agent classes of the LLM client, agents and
// their budgets, the orchestration runtime, checkpoints and their storages, and the LLM
// exception family that ends the agent area. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/agent_executor.hpp"
#include "bindings/python/pellix/budget.hpp"
#include "bindings/python/pellix/budget_window.hpp"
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
#include "bindings/python/pellix/ux_helper.hpp"
#include "bindings/python/pellix/worker_agent.hpp"

namespace verided::py::pellix {

namespace {

constexpr Provided kEntries[]{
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
    cls<PyToolCallRequest>(),
    cls<PyOrchestrationDecision>(),
    cls<PyLlmDeployment>(),
    cls<PyUXHelper>(),
    cls<PyDxTrustManager>(),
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
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::pellix
