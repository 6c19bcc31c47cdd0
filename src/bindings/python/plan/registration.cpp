// What this topic provides to the module: the plans-and-context classes. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/plan/agent.hpp"
#include "bindings/python/plan/context.hpp"
#include "bindings/python/plan/gradient.hpp"
#include "bindings/python/plan/messaging.hpp"
#include "bindings/python/plan/plan_graph.hpp"
#include "bindings/python/plan/state.hpp"
#include "bindings/python/plan/suspension.hpp"
#include "bindings/python/plan/tracker.hpp"

namespace verided::py::plan {

namespace {

// The table is constexpr, so each cls<>() entry has to be a constant expression. A class added to
// this topic needs its own line here, and its header included above, to be part of what entries()
// hands out.
constexpr Provided kEntries[]{
    cls<PyPlanGradient>(),
    cls<PyDimensionGradient>(),
    cls<PyCostEntry>(),
    cls<PyBudgetRemaining>(),
    cls<PyDimensionUsage>(),
    cls<PyReclaimResult>(),
    cls<PyEnvelopeTracker>(),
    cls<PyAllocationRequest>(),
    cls<PyEnvelopeVerdict>(),
    cls<PyScopeProjection>(),
    cls<PyContextScope>(),
    cls<PyMergeResult>(),
    cls<PyPriority>(),
    cls<PyEscalationSeverity>(),
    cls<PyResourceSnapshot>(),
    cls<PyMessageEnvelope>(),
    cls<PyAgentSpec>(),
    cls<PyAgentInstance>(),
    cls<PyPlan>(),
    cls<PyPlanNode>(),
    cls<PyPlanEdge>(),
    cls<PyPlanNodeOutput>(),
    cls<PyGradientClassification>(),
    cls<PyPlanEvent>(),
    cls<PySuspensionReason>(),
    cls<PySuspensionRecord>(),
    cls<PyAgentState>(),
    cls<PyPlanState>(),
};

}  // namespace

// Returns a view and not a copy. The table has static storage duration, so the span stays valid
// after the call for as long as the program runs.
std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::plan
