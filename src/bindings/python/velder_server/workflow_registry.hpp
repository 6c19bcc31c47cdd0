// The value behind the Python class `WorkflowRegistry`: built workflows stored under names,
// described, and executed by name on a Python `Runtime`. Not connected to any application.
//
// The object's borrow flag is its only guard: `execute` holds a shared borrow for the
// whole run, so `register` and `remove` fail at once while a run is in flight.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/workflow_registry.hpp"

namespace verided::py::velder_server {

struct PyWorkflowRegistry {
  velder::WorkflowRegistry registry;
};

// The dict `get` returns for one entry: "name", "description", "registered_at" (RFC 3339,
// "+00:00"), "node_count". Null with the error pending.
PyRef workflow_entry_to_py(const velder::WorkflowEntry& entry);

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyWorkflowRegistry);
