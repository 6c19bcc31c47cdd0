// AutoMl: a namespace class whose two static methods run the engine's automated model
// search and hand back the ranking as plain values.
#pragma once

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::ml {

struct PyAutoMl {};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyAutoMl);
