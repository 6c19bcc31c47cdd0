// What this topic provides to the module: the edge class and the provenance functions that
// need no engine. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/rag_provenance/derives_from_edge.hpp"
#include "bindings/python/rag_provenance/rag_provenance_functions.hpp"

namespace verided::py::rag_provenance {

namespace {

constexpr Provided kEntries[]{
    cls<PyDerivesFromEdge>(),
    fn<&rag_provenance_model_names>(),
    fn<&derives_from_edge_fields>(),
    fn<&cascade_scope_resolve>(),
    fn<&observation_tier_parse>(),
    fn<&validate_provenance_anchor>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::rag_provenance
