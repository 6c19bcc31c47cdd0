// ModelVisualizer: six static methods that lay the engine's evaluation records out as plain
// dicts and lists. The object carries nothing of its own.
#pragma once

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::ml {

struct PyModelVisualizer {};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyModelVisualizer);
