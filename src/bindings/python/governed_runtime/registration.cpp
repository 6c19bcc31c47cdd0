// What this topic provides to the module: the governed agent runtime and its two
// exception types. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/governed_runtime/governed_agent_runtime.hpp"
#include "bindings/python/governed_runtime/governed_runtime_exceptions.hpp"

namespace verided::py::governed_runtime {

namespace {

constexpr Provided kEntries[]{
    exc<kGovernedRuntimeError>(),
    exc<kGovernedEgressDenied>(),
    cls<PyGovernedAgentRuntime>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::governed_runtime
