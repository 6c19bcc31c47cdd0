// The values behind the Python classes `ScopeProjection`, `ContextScope` and `MergeResult`.
// A scope owns its native value; the frozen ancestor copies it reads through are shared
// read-only with its siblings.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/context/projection.hpp"
#include "pellix/l3/context/scope.hpp"

namespace verided::py::plan {

struct PyScopeProjection {
  ::verided::pellix::l3::ScopeProjection projection;
};
struct PyContextScope {
  ::verided::pellix::l3::ContextScope scope;
};
struct PyMergeResult {
  ::verided::pellix::l3::MergeResult result;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyScopeProjection);
VERIDED_PY_CLASS(verided::py::plan::PyContextScope);
VERIDED_PY_CLASS(verided::py::plan::PyMergeResult);
