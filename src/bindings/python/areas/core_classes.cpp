// The workflow-core classes.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/core/core_classes.hpp"
#include "bindings/python/classes/core/execution_context.hpp"
#include "bindings/python/classes/core/runtime_config.hpp"

namespace verided::py::areas {

namespace {

// Holds constant descriptions only. Nothing is added to the module when this table is initialised,
// so it needs no interpreter.
constexpr Provided kEntries[]{
    cls<PyNodeRegistry>(),
    cls<PyWorkflowBuilder>(),
    cls<PyWorkflow>(),
    cls<PyRuntime>(),
    cls<PyRuntimeConfig>(),
    cls<PyExecuteOpts>(),
    cls<PyExecutionContext>(),
};

}  // namespace

// A caller gets a view and not a copy, so it must not expect to change the entries.
std::span<const Provided> core_classes() { return kEntries; }

}  // namespace verided::py::areas
