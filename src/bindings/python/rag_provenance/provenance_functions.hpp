// The module-level functions of the provenance area that run on a database handle: model
// registration on a `Vantor` or a `VantorExpress`, the derives-from edges, the activation
// drain, the sweeps, coverage, the overlap aggregates and the two rendered reports. Each
// binds one body of provenance_calls.hpp to the object's runtime and engine.
// Each getter returns the function's persistent method record, built on first use, or null
// with an error pending when it cannot be built. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::rag_provenance {

PyMethodDef* register_rag_provenance_models();
PyMethodDef* register_rag_provenance_models_express();
PyMethodDef* persist_derives_from_edge_function();
PyMethodDef* provenance_of_function();
PyMethodDef* derived_from_endpoint_function();
PyMethodDef* drain_artifact_activation_events_function();
PyMethodDef* sweep_unbacked_anchors_function();
PyMethodDef* sweep_orphaned_chunks_function();
PyMethodDef* compute_source_coverage_function();
PyMethodDef* compute_corpus_coverage_function();
PyMethodDef* render_corpus_coverage_function();
PyMethodDef* aggregate_index_activation_overlap_function();
PyMethodDef* aggregate_artifact_activation_overlap_function();
PyMethodDef* render_activation_report_function();

}  // namespace verided::py::rag_provenance
