// The evaluation plane's deterministic part: the ranking metrics at a pinned k over a batch
// of query evaluations (the kernel of the retrieval provenance store), and the names of the
// five metric judges in report order. A k of 0 is refused as an error here; the kernel is
// never reached with it.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "distill/error.hpp"
#include "vantor/rag_provenance/retrieval_metrics.hpp"

namespace verided::distill::eval {

using vantor::rag_provenance::QueryEval;
using vantor::rag_provenance::RAGReport;

inline constexpr std::string_view kZeroK =
    "ranking-metrics eval k must be >= 1 (recall@0/precision@0/ndcg@0 are undefined)";

// RankingEvalFailed carrying kZeroK for k 0, or the kernel's own text.
Result<RAGReport, DistillError> evaluate_at_k(std::uint64_t k, std::span<const QueryEval> batch);

// The five judge metrics, in report order.
enum class RagMetric : std::uint8_t { Faithfulness, Groundedness, ContextRelevance, AnswerRelevance, ContextRecall };
inline constexpr std::string_view kRagMetricNames[] = {"faithfulness", "groundedness", "context-relevance",
                                                       "answer-relevance", "context-recall"};
std::string_view rag_metric_name(RagMetric metric);

}  // namespace verided::distill::eval
