// The module-level function `observation_tier_parse` of the RAG provenance area. The getter
// returns the function's persistent method record, built on first use, or null with an error
// pending. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::rag_provenance {

PyMethodDef* observation_tier_parse();

}  // namespace verided::py::rag_provenance
