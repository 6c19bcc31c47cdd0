// The register functions of the binding areas, one file each under areas/. The manifest
// calls them in the module's fixed order. Each returns 0, or -1 with a Python error
// pending, and requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::areas {

// The workflow-core classes the manifest adds one by one before the first area.
int add_core_class(PyObject* module, const char* name);

int register_audit_log(PyObject* module);
int register_core_types(PyObject* module);
int register_event_bus(PyObject* module);
int register_metering(PyObject* module);
int register_nats_event_bus(PyObject* module);
int register_telemetry(PyObject* module);
int register_vantor(PyObject* module);
int register_durability(PyObject* module);
int register_enterprise(PyObject* module);
int register_saga(PyObject* module);
int register_distributed_lock(PyObject* module);
int register_task_queue(PyObject* module);
int register_scheduler(PyObject* module);

}  // namespace verided::py::areas
