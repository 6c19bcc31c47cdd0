// The workflow-core classes that the module adds one by one before the first area.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/core/core_classes.hpp"
#include "bindings/python/classes/core/execution_context.hpp"
#include "bindings/python/classes/core/runtime_config.hpp"

#include <cstring>

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<PyNodeRegistry>("NodeRegistry"),
    cls<PyWorkflowBuilder>("WorkflowBuilder"),
    cls<PyWorkflow>("Workflow"),
    cls<PyRuntime>("Runtime"),
    cls<PyRuntimeConfig>("RuntimeConfig"),
    cls<PyExecuteOpts>("ExecuteOpts"),
    cls<PyExecutionContext>("ExecutionContext"),
};

}  // namespace

int add_core_class(PyObject* module, const char* name) {
  for (const auto& entry : kEntries) {
    if (std::strcmp(entry.name, name) != 0) continue;
    return entry.add != nullptr ? entry.add(module, entry) : 0;
  }
  PyErr_Format(PyExc_SystemError, "no core class named %s", name);
  return -1;
}

}  // namespace verided::py::areas
