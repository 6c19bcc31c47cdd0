// MlEngine: one engine facade (model registry and experiment tracker), built once and never
// changed; guarded by the object's borrow counter alone.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/ml_engine.hpp"

namespace verided::py::ml {

struct PyMlEngine {
  ::verided::ml::engine::MlEngine engine;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyMlEngine);
