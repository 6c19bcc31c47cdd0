#include <Python.h>

namespace {
int module_exec(PyObject*) { return 0; }
PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&module_exec)}, {0, nullptr}};
PyModuleDef def = {PyModuleDef_HEAD_INIT, "_verided", "Verided workflow engine Python binding.", 0,
                   nullptr, slots, nullptr, nullptr, nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__verided() {
  return PyModuleDef_Init(&def);
}
