// The module-level function of the RAG diagnostics area: the metric names of its reports.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::rag_diagnostics {

PyMethodDef* rag_metric_names();

}  // namespace verided::py::rag_diagnostics
