// The module-level functions of the RAG provenance area: the fixed model names, the field
// shape of the provenance edge, the fail-closed cascade-scope and observation-tier readers
// and the anchor check of derives-from edges.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::rag_provenance {

PyMethodDef* rag_provenance_model_names();
PyMethodDef* derives_from_edge_fields();
PyMethodDef* cascade_scope_resolve();
PyMethodDef* observation_tier_parse();
PyMethodDef* validate_provenance_anchor();

}  // namespace verided::py::rag_provenance
