// The module-level ranking metrics of the retrieval diagnostics: recall_at_k,
// precision_at_k, mean_reciprocal_rank, ndcg_at_k and context_utilization. Each getter
// returns the function's persistent method record, built on first use, or null with an
// error pending. Requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::rag_diagnostics {

PyMethodDef* recall_at_k_function();
PyMethodDef* precision_at_k_function();
PyMethodDef* mean_reciprocal_rank_function();
PyMethodDef* ndcg_at_k_function();
PyMethodDef* context_utilization_function();

}  // namespace verided::py::rag_diagnostics
