// The value behind the Python class `WorkflowRegistry`: built workflows stored under names,
// described, and executed by name on a Python `Runtime`. Not connected to any application.
// Also the runner with which a `Velder` application serves its own registered workflows.
//
// The object's borrow flag is its only guard: `execute` holds a shared borrow for the
// whole run, so `register` and `remove` fail at once while a run is in flight.
#pragma once

#include <expected>
#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "velder/routing/workflow_registry.hpp"

namespace verided::py::velder {

struct PyWorkflowRegistry {
  verided::velder::WorkflowRegistry registry;
};

// The dict `get` returns for one entry: "name", "description", "registered_at" (RFC 3339,
// "+00:00"), "node_count". Null with the error pending.
PyRef workflow_entry_to_py(const verided::velder::WorkflowEntry& entry);

// The runner of an application's workflows: an engine with the default settings and node
// table over the application's own runtime, so that its runs share the server's workers
// and end with it. A run answers {"metadata", "results", "run_id"} (and "skipped",
// "inert_gates" when not empty) as `WorkflowRegistry.execute` does; a failed run is an
// Execution error (500, its detail only in the log). RuntimeError when no engine can be built.
std::expected<std::shared_ptr<const verided::velder::WorkflowRunner>, ErrorValue> engine_workflow_runner(
    const GuardedRuntime& runtime);

}  // namespace verided::py::velder

VERIDED_PY_CLASS(verided::py::velder::PyWorkflowRegistry);
