// The module-level functions of the RAG provenance area: the fixed model names and the field
// shape of the provenance edge.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::rag_provenance {

PyMethodDef* rag_provenance_model_names();
PyMethodDef* derives_from_edge_fields();

}  // namespace verided::py::rag_provenance
