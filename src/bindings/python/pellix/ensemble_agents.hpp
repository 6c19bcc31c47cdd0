// The values behind the Python classes `EnsembleAgent` and `MapReduceAgent`: a name, the
// added workers (their native workers, so runs update each worker's status), a reducer
// fixed at construction (built-in or a Python callable), the parallel and fail-fast flags, the optional
// governance interceptor and a runtime of their own. Each run builds the native agent over
// a snapshot of the members; adding a member borrows the object exclusively.
//
// Thread safety: the PyClass definitions require the interpreter lock; the callable
// reducer takes the lock for its call on a runtime thread.
#pragma once

#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "pellix/agents/orchestration/ensemble.hpp"

namespace verided::py::pellix {

struct PyFanOutAgent {
  std::string name;
  std::vector<::verided::pellix::agents::orchestration::AgentHandle> members;
  ::verided::pellix::agents::orchestration::Reducer reducer;
  ::verided::pellix::executor::InterceptorHandle governance;
  GuardedRuntime runtime;
  bool parallel = true;
  // On: a member's failure is the run's error; off: the run goes on over the members that
  // answered, and the result lists the failed ones.
  bool fail_fast = true;
};

struct PyEnsembleAgent {
  PyFanOutAgent state;
};

struct PyMapReduceAgent {
  PyFanOutAgent state;
};

// The reducer over a Python callable: the successful responses, in member order, as a
// list of str; its str answer with summed tokens and durations.
::verided::pellix::agents::orchestration::Reducer python_reducer(PyRef callable);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyEnsembleAgent);
VERIDED_PY_CLASS(verided::py::pellix::PyMapReduceAgent);
