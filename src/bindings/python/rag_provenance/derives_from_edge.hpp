// The Python class `DerivesFromEdge` (module `verided.rag_provenance`): one read-only
// derives-from edge record, and the mapping of edge errors to Python exceptions.
// Requires the interpreter lock.
#pragma once

#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vantor/rag_provenance/edges.hpp"

namespace verided::py::rag_provenance {

struct PyDerivesFromEdge {
  verided::vantor::rag_provenance::DerivesFromEdge edge;
};

// "{context}: {message}": ValueError for a refused anchor, RuntimeError for a store failure.
ErrorValue edge_error_to_pyerr(std::string_view context, const verided::vantor::rag_provenance::DerivesFromError& error);

}  // namespace verided::py::rag_provenance

VERIDED_PY_CLASS(verided::py::rag_provenance::PyDerivesFromEdge);
