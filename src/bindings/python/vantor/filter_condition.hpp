// FilterCondition: one condition of a database query (column, operator, values), built by
// operator name or symbol or by the static shorthands. Immutable once built, so every
// access is a shared borrow and conditions may be shared between threads and queries.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/query/filter.hpp"

namespace verided::py::vantor {

struct PyFilterCondition {
  verided::vantor::query::FilterCondition condition;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyFilterCondition);
