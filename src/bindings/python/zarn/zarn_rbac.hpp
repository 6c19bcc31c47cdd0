// `RbacCell` and `RbacMatrix`: the role-by-action permission matrix, built by hand from
// Python, with its CSV, JSON and Markdown renderings (the engine's own renderers).
// Immutable from Python; every getter returns a copy.
//
// Thread safety: requires the interpreter lock; the records never change.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "core/time.hpp"
#include "governance/matrix_export.hpp"

namespace verided::py::zarn {

struct PyRbacCell {
  governance::RbacCell cell;
};

struct PyRbacMatrix {
  governance::RbacMatrix matrix;  // `exported_at` holds the text of `exported`
  core::UtcNanos exported{};
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyRbacCell);
VERIDED_PY_CLASS(verided::py::zarn::PyRbacMatrix);
