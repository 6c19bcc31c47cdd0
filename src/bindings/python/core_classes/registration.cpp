// What this topic provides to the module: the workflow-core classes and the exception types
// of a workflow run. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/core_classes/core_classes.hpp"
#include "bindings/python/core_classes/execution_context.hpp"
#include "bindings/python/core_classes/runtime_config.hpp"
#include "bindings/python/core_classes/workflow_exceptions.hpp"

namespace verided::py::core_classes {

namespace {

constexpr Provided kEntries[]{
    cls<PyNodeRegistry>(),
    cls<PyWorkflowBuilder>(),
    cls<PyWorkflow>(),
    cls<PyRuntime>(),
    cls<PyRuntimeConfig>(),
    cls<PyExecuteOpts>(),
    cls<PyExecutionContext>(),
    exc<kSoftTimeLimitExceeded>(),
    exc<kGateUndetermined>(),
    exc<kTerminalRecordNotWritten>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::core_classes
