// ModelRegistry: the engine's versioned model registry, in memory or under a directory.
// The registry synchronises its own operations, so the object needs only shared borrows.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/model_registry.hpp"

namespace verided::py::ml {

struct PyModelRegistry {
  ::verided::ml::engine::ModelRegistry registry;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyModelRegistry);
