// The extension module `_verided`: its definition (multi-phase initialisation, one exec
// step, no method table, no per-module state) and the exec step, which walks the
// registration manifest. Importing starts no runtime and no thread.
#include <Python.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/manifest.hpp"
#include "bindings/python/telemetry/log_bridge.hpp"
#include "core/thread_runtime.hpp"

namespace {

constexpr const char kModuleDoc[] =
    "Verided workflow engine Python binding.\n"
    "\n"
    "Classes:\n"
    "    `NodeRegistry`: Registry of available node types.\n"
    "    `WorkflowBuilder`: Builder for constructing workflow DAGs.\n"
    "    `Workflow`: Immutable, validated workflow DAG.\n"
    "    `Runtime`: Workflow execution engine.\n"
    "    `RuntimeConfig`: Configuration for the Runtime.";

int module_exec(PyObject* module) {
  verided::py::BindingEntry entry;  // nesting count and deferred pool, undone on every return
  if (module == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return -1;
  }
  if (!PyModule_Check(module)) {
    verided::py::raise_type_mismatch(module, &PyModule_Type);
    return -1;
  }
  // The importing thread is the one most calls run on: its C++ runtime memory is taken now,
  // so running out of memory later is a MemoryError there, never the loader's abort.
  verided::core::prepare_thread_runtime();
  try {
    // Threads blocked in our calls at interpreter exit must not be unwound by it.
    if (!verided::py::watch_interpreter_exit()) return -1;
    if (verided::py::run_manifest(module) != 0) return -1;
    // The engine's warnings reach a Python user through `logging` from the first call on.
    verided::py::telemetry::install_log_bridge();
    return 0;
  } catch (...) {
    verided::py::raise_current_cpp_exception();
    return -1;
  }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_verided",
    kModuleDoc,
    0,        // no per-module state
    nullptr,  // no method table: every function is added by the exec step
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__verided() {
  return PyModuleDef_Init(&definition);
}
