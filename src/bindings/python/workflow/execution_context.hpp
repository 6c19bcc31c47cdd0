// `ExecutionContext`: what a Python callback node receives as its second argument, the
// run id and node id of the running callback and the run's cancellation tokens, which
// `check_cancellation()` polls. Made by the run, never by Python; immutable.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "async/cancellation_token.hpp"

namespace verided::py::workflow {

struct PyExecutionContext {
  std::string run_id;
  std::string node_id;
  // Fired by the run's soft-limit watchdog; present only when a soft limit is armed.
  std::optional<async::CancellationToken> soft_limit;
  // The node's own token: fired when the run is cancelled, or when the run stopped
  // waiting for the node.
  std::optional<async::CancellationToken> cancellation;
};

// A new `ExecutionContext` object, or null with the error pending.
PyObject* new_execution_context_object(PyExecutionContext context);

}  // namespace verided::py::workflow

VERIDED_PY_CLASS(verided::py::workflow::PyExecutionContext);
