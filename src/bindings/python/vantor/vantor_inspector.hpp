// `VantorInspector`: the Python namespace class through which code looks at the live
// database behind a `Vantor` engine (its tables, one table's columns, indexes and row
// count, a sample of its rows). Five static methods over the framework's catalogue
// inspector; the class keeps nothing and cannot be instantiated.
//
// An engine handle is trusted: `sample` returns the rows as the database holds them, with
// no classification masking, and takes the caller's limit unchanged.
//
// Thread safety: the methods require the interpreter lock, released around the database
// work; the engine object stays borrowed shared for the length of a call.
#pragma once

#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::vantor {

struct PyVantorInspector {};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyVantorInspector);
