// The Python classes of the adapter registry (module path verided.align_serving):
// `AdapterId`, `TrainingMethod`, `AdapterMetadata`, `AdapterInfo` wrap their native records by
// value and never change after construction; `DefaultAdapterManager` holds one registry and
// a multi-threaded runtime of its own for the checked registration. Requires the interpreter
// lock.
#pragma once

#include "align_serving/adapter.hpp"
#include "align_serving/adapter_manager.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"

namespace verided::py::align_serving {

struct PyAdapterManager {
  verided::align_serving::DefaultAdapterManager registry;
  GuardedRuntime runtime;
};

}  // namespace verided::py::align_serving

VERIDED_PY_CLASS(verided::align_serving::AdapterId);
VERIDED_PY_CLASS(verided::align_serving::TrainingMethod);
VERIDED_PY_CLASS(verided::align_serving::AdapterMetadata);
VERIDED_PY_CLASS(verided::align_serving::AdapterInfo);
VERIDED_PY_CLASS(verided::py::align_serving::PyAdapterManager);
