// Conformance vectors from Python: `DelegateConformanceVector` (the record face, with
// DelegateConformanceError in place of ValueError and five read-only text properties), the
// built-in suite as objects and as one JSON array, and the check of a whole set.
//
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/class_builder.hpp"
#include "delegate/runtime/conformance.hpp"

namespace verided::py::delegate {

struct PyDelegateConformanceVector {
  ::verided::delegate::runtime::ConformanceVector vector;
};

PyMethodDef* delegate_spec_vectors();
PyMethodDef* delegate_validate_vector_set();
PyMethodDef* delegate_conformance_vectors_json();

}  // namespace verided::py::delegate

VERIDED_PY_CLASS(verided::py::delegate::PyDelegateConformanceVector);
