// What this topic provides to the module: the workflow-core classes and the exception types
// of a workflow run. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/workflow/workflow_classes.hpp"
#include "bindings/python/workflow/execution_context.hpp"
#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/workflow/workflow_exceptions.hpp"

namespace verided::py::workflow {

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

}  // namespace verided::py::workflow
