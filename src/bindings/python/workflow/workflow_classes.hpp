// The native values behind the Python classes of the workflow core (NodeRegistry,
// WorkflowBuilder, Workflow, Runtime) and the operations other binding areas use to take
// them as arguments, to make new objects of them, and to run a workflow from Python.
//
// Each struct is the value one Python object holds (after the object's borrow flag, see
// instance.hpp). The class definitions live in this folder's .cpp files; the PyClass
// specialisations are declared here so that any binding file can take `const PyWorkflow&`
// (and the others) as a method parameter or return one by value.
//
// Thread safety: everything here requires the interpreter lock unless it says otherwise.
// The native objects behind the handles are shared by reference count and outlive the
// Python objects while a run or another holder uses them.
#pragma once

#include <Python.h>

#include <expected>
#include <memory>
#include <optional>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "async/runtime.hpp"
#include "core/value.hpp"
#include "engine/run_error.hpp"
#include "engine/runtime.hpp"
#include "engine/runtime_config.hpp"
#include "workflow/definition.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/workflow.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::py::workflow {

// `NodeRegistry`: a shared handle to the node type table. The table is changed only while
// this handle is its only one; a `Runtime` (or any other holder) that copies the handle
// makes it read-only until that copy is released.
struct PyNodeRegistry {
  std::shared_ptr<verided::workflow::NodeRegistry> table;
};

// `WorkflowBuilder`: the builder state while active; empty once `build()` consumed it.
struct PyWorkflowBuilder {
  std::optional<verided::workflow::WorkflowBuilder> state;
};

// `Workflow`: the immutable built workflow, shared by every run of it.
struct PyWorkflow {
  std::shared_ptr<const verided::workflow::Workflow> workflow;
};

// `Runtime`: the engine and the object's own asynchronous runtime, on which the object's
// runs are driven. `runtime` is declared first so that it is destroyed last: the engine
// lets go of its reference before the asynchronous runtime is handed to the deferred
// release.
struct PyRuntime {
  GuardedRuntime runtime;
  std::shared_ptr<engine::Runtime> engine;

  // A second holder of the same two parts (for a run in flight, or another object).
  PyRuntime share() const { return PyRuntime{runtime.share(), engine}; }
};

// The definition's JSON text for a reader (to_json, to_definition): a node setting JSON has no
// form for (NaN, an infinity, bytes) would read back as another workflow, so the writing fails
// with RuntimeError naming the node and the field. The engine's hash text is never refused.
std::expected<std::string, ErrorValue> readable_definition_json(const verided::workflow::WorkflowDefinition& definition);

// ---------------------------------------------------------------------------------------
// Taking objects as arguments. Each checks the type (TypeError "'{type}' object is not an
// instance of '{Class}'" otherwise), takes a shared borrow for the copy ("Already mutably
// borrowed" when the object is held exclusively) and returns null / nullopt with the error
// pending on failure. Add the "while processing '{name}'" note where the caller wants it.

std::shared_ptr<const verided::workflow::Workflow> workflow_of(PyObject* object);
std::shared_ptr<verided::workflow::NodeRegistry> registry_table_of(PyObject* object);
std::optional<PyRuntime> runtime_of(PyObject* object);

// ---------------------------------------------------------------------------------------
// Making objects. Each returns a new reference, or null with the error pending.

PyObject* new_workflow_object(std::shared_ptr<const verided::workflow::Workflow> workflow);
PyObject* new_workflow_builder_object(verided::workflow::WorkflowBuilder builder);
PyObject* new_node_registry_object(std::shared_ptr<verided::workflow::NodeRegistry> table);
PyObject* new_runtime_object(PyRuntime parts);

// The table `NodeRegistry()` starts from: every built-in node type, a duplicate name in a
// later group skipped. Does not need the interpreter lock.
std::shared_ptr<verided::workflow::NodeRegistry> build_default_registry();

// A `Runtime` object's own asynchronous runtime: multi-threaded, one worker per
// processor (threads "verided-wf-N"), built the same way for every Python `Runtime`. RuntimeError "failed to
// create async runtime: {os error}" when its workers cannot be started.
std::expected<std::shared_ptr<async::Runtime>, ErrorValue> new_object_runtime();

// ---------------------------------------------------------------------------------------
// Runs from Python.

// The result dictionary of a completed run: "results", "run_id", "metadata", then
// "skipped" and "inert_gates" only when not empty. Null with the error pending.
PyObject* execution_result_to_py_dict(const engine::ExecutionResult& result);

// The exception a failed run raises (an instance, a new reference, never null):
// SoftTimeLimitExceeded, GateUndetermined, TerminalRecordNotWritten or RuntimeError.
PyObject* runtime_error_to_py_err(engine::RuntimeError error);

// The result dictionary, or null with the run's exception raised.
PyObject* run_result_to_py(engine::RunResult result);

// Runs the workflow on the runtime's engine, blocking with the interpreter lock released
// for the whole run, and converts the outcome as `run_result_to_py` does.
PyObject* run_workflow_blocking(const PyRuntime& runtime, std::shared_ptr<const verided::workflow::Workflow> workflow,
                                core::ValueMap inputs, engine::ExecuteOpts opts = {});

}  // namespace verided::py::workflow

VERIDED_PY_CLASS(verided::py::workflow::PyNodeRegistry);
VERIDED_PY_CLASS(verided::py::workflow::PyWorkflowBuilder);
VERIDED_PY_CLASS(verided::py::workflow::PyWorkflow);
VERIDED_PY_CLASS(verided::py::workflow::PyRuntime);
