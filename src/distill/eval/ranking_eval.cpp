/*
 * Guards the ranking kernel against a zero k and turns its failures into this plane's error type.
 */
#include "distill/eval/ranking_eval.hpp"

namespace verided::distill::eval {

Result<RAGReport, DistillError> evaluate_at_k(std::uint64_t k, std::span<const QueryEval> batch) {
  if (k == 0) return std::unexpected(DistillError(DistillError::Kind::RankingEvalFailed, std::string(kZeroK)));
  auto report = vantor::rag_provenance::compute_report(k, batch);
  if (!report) return std::unexpected(DistillError(DistillError::Kind::RankingEvalFailed, report.error().message()));
  return *report;
}

// Indexed by enum value: ContextRelevance is 2 and gives "context-relevance".
std::string_view rag_metric_name(RagMetric metric) { return kRagMetricNames[static_cast<std::size_t>(metric)]; }

}  // namespace verided::distill::eval
