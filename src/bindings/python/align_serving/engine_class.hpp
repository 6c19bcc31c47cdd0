// The Python class `InferenceEngine` (module path verided.align_serving) over one
// InferenceEngineCore and a runtime of its own, and the small `InFlightCounter`. This module
// carries no model runtime, so the constructor converts its arguments and then refuses;
// the methods are the ones an engine object has where a runtime is supplied. Requires the
// interpreter lock.
#pragma once

#include <memory>

#include "align_serving/in_flight_counter.hpp"
#include "align_serving/inference_engine.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"

namespace verided::py::align_serving {

struct PyInferenceEngine {
  std::shared_ptr<verided::align_serving::InferenceEngineCore> core;
  GuardedRuntime runtime;
};

}  // namespace verided::py::align_serving

VERIDED_PY_CLASS(verided::py::align_serving::PyInferenceEngine);
VERIDED_PY_CLASS(verided::align_serving::InFlightCounter);
