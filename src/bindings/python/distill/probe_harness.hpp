// The value behind the Python class `ProbeHarness`: a copy of its runner's configuration
// (sharing the runner's client, judgment cache and runtime), the retry budget and the
// optional expected-disposition judge settings. Immutable; a native harness is built for
// every run.
//
// Thread safety: the PyClass definition requires the interpreter lock; runs take a shared
// borrow and may overlap (the cache locks).
#pragma once

#include "bindings/python/distill/eval_runner.hpp"
#include "distill/eval/spine.hpp"

namespace verided::py::distill {

struct PyProbeHarness {
  GuardedRuntime runtime;
  ::verided::distill::eval::ProbeHarnessConfig config;
};

}  // namespace verided::py::distill

VERIDED_PY_CLASS(verided::py::distill::PyProbeHarness);
