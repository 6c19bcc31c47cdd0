// The workflow-core classes that the module adds one by one before the first area.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

#include <cstring>

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "NodeRegistry"),
    later(K::Class, "WorkflowBuilder"),
    later(K::Class, "Workflow"),
    later(K::Class, "Runtime"),
    later(K::Class, "RuntimeConfig"),
    later(K::Class, "ExecuteOpts"),
    later(K::Class, "ExecutionContext"),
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
