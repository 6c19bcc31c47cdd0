// The Python classes of the retrieval diagnostics (module path verided.rag_diagnostics):
// `QueryEval` (one query's input), `RAGDiagnostics` (the aggregator at a cut-off k) and
// `RetrieverLeaderboard` (reports of several retrievers, ranked on request). Each object owns
// its native record and follows the frame's borrow rules. Requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/rag_provenance/leaderboard.hpp"
#include "vantor/rag_provenance/retrieval_metrics.hpp"

VERIDED_PY_CLASS(verided::vantor::rag_provenance::QueryEval);
VERIDED_PY_CLASS(verided::vantor::rag_provenance::RAGDiagnostics);
VERIDED_PY_CLASS(verided::vantor::rag_provenance::RetrieverLeaderboard);
