// The module-level function of the evaluation area: the five judge metric names in report
// order. Returns the function's persistent method record, built on first use, or null with
// an error pending. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::distill {

PyMethodDef* rag_metric_names_def();

}  // namespace verided::py::distill
