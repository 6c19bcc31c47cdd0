// The value behind the Python class `ProbeSeeder`: the native seeder (model, version and the
// shared LLM client) and the seeder's own runtime. Immutable after construction.
//
// Thread safety: the PyClass definition requires the interpreter lock; seedings take a
// shared borrow and may overlap (the seeder holds no state between calls).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "distill/eval/seed.hpp"

namespace verided::py::distill {

struct PyProbeSeeder {
  GuardedRuntime runtime;
  ::verided::distill::eval::ProbeSeeder seeder;
};

}  // namespace verided::py::distill

VERIDED_PY_CLASS(verided::py::distill::PyProbeSeeder);
