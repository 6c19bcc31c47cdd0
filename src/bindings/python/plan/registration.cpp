// What this topic provides to the module: the plans-and-context classes. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/plan/plan_graph.hpp"
#include "bindings/python/plan/state.hpp"

namespace verided::py::plan {

namespace {

constexpr Provided kEntries[]{
    cls<PyAgentSpec>(),
    cls<PyPlan>(),
    cls<PyPlanNode>(),
    cls<PyPlanEdge>(),
    cls<PyPlanNodeOutput>(),
    cls<PyPlanEvent>(),
    cls<PyPlanState>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::plan
