// What this topic provides to the module: the retrieval diagnostics classes and the ranking
// metric functions. The module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/rag_diagnostics/diagnostics_classes.hpp"
#include "bindings/python/rag_diagnostics/metric_functions.hpp"

namespace verided::py::rag_diagnostics {

namespace {

constexpr Provided kEntries[]{
    cls<verided::vantor::rag_provenance::QueryEval>(),
    cls<verided::vantor::rag_provenance::RAGDiagnostics>(),
    cls<verided::vantor::rag_provenance::RetrieverLeaderboard>(),
    fn<&recall_at_k_function>(),
    fn<&precision_at_k_function>(),
    fn<&mean_reciprocal_rank_function>(),
    fn<&ndcg_at_k_function>(),
    fn<&context_utilization_function>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::rag_diagnostics
