// What this topic provides to the module: the orchestration governance classes. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/orchestration/plan_monitor.hpp"

namespace verided::py::orchestration {

namespace {

constexpr Provided kEntries[]{
    cls<PyOrchMonitorConfig>(),
    cls<PyOrchMonitorResult>(),
    cls<PyOrchPlanMonitor>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::orchestration
