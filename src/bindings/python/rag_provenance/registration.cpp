// What this topic provides to the module: the edge class and the provenance functions, the
// ones on a database handle among them. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/rag_provenance/derives_from_edge.hpp"
#include "bindings/python/rag_provenance/provenance_functions.hpp"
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
    fn<&register_rag_provenance_models>(),
    fn<&register_rag_provenance_models_express>(),
    fn<&persist_derives_from_edge_function>(),
    fn<&provenance_of_function>(),
    fn<&derived_from_endpoint_function>(),
    fn<&drain_artifact_activation_events_function>(),
    fn<&sweep_unbacked_anchors_function>(),
    fn<&sweep_orphaned_chunks_function>(),
    fn<&compute_source_coverage_function>(),
    fn<&compute_corpus_coverage_function>(),
    fn<&render_corpus_coverage_function>(),
    fn<&aggregate_index_activation_overlap_function>(),
    fn<&aggregate_artifact_activation_overlap_function>(),
    fn<&render_activation_report_function>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::rag_provenance
