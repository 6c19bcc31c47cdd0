/*
 * Runs a batch of samples through the ranking kernel and then through the metric judges, and
 * counts the verdicts per metric. compose builds the judges once over a shared cache; run converts
 * each sample twice, to a QueryEval for the kernel and to a JudgeInput for the judges.
 */
#include "distill/eval/report.hpp"

namespace verided::distill::eval {

JudgeInput judge_input_from_sample(const EvalSample& sample) {
  return JudgeInput{sample.query, sample.answer, sample.context};
}

QueryEval query_eval_from_sample(const EvalSample& sample) {
  QueryEval q;
  q.query_id = sample.id;
  for (const RankedChunk& chunk : sample.ranked) q.retrieved.push_back(chunk.chunk_id);
  q.relevant = sample.relevant;
  return q;
}

Result<EvalRunner, DistillError> EvalRunner::compose(std::uint64_t k, std::string model,
                                                     std::shared_ptr<const pellix::llm::LlmClient> client,
                                                     std::shared_ptr<JudgmentCache> cache) {
  if (k == 0) return std::unexpected(DistillError(DistillError::Kind::RankingEvalFailed, std::string(kZeroK)));
  std::vector<std::pair<RagMetric, LlmJudge>> judges;
  for (std::size_t i = 0; i < std::size(kRagMetricNames); ++i) {
    // Relies on kRagMetricNames having one entry per enumerator, in enum order. Client, model and
    // cache are copied, since the next round needs them again.
    const auto metric = static_cast<RagMetric>(i);
    auto judge = LlmJudge::for_metric(metric, client, model, cache);
    if (!judge) return std::unexpected(judge.error());
    judges.emplace_back(metric, std::move(*judge));
  }
  return EvalRunner(k, std::move(judges));
}

async::Task<Result<EvalReport, DistillError>> EvalRunner::run(std::vector<EvalSample> samples) const {
  std::vector<QueryEval> queries;
  queries.reserve(samples.size());
  for (const EvalSample& sample : samples) queries.push_back(query_eval_from_sample(sample));
  // Done before the judges, so a ranking failure costs no model call.
  auto ranking = evaluate_at_k(k_, queries);
  if (!ranking) co_return std::unexpected(ranking.error());
  EvalReport report{*ranking, {}, samples.size()};
  for (const auto& [metric, judge] : judges_) {
    MetricAggregate aggregate{metric, 0, 0, 0, std::nullopt};
    for (const EvalSample& sample : samples) {
      auto judging = judge.judge(judge_input_from_sample(sample));
      auto judgment = co_await std::move(judging);
      if (!judgment) co_return std::unexpected(judgment.error());
      switch (judgment->verdict) {
        case JudgeVerdict::Pass: ++aggregate.pass; break;
        case JudgeVerdict::Fail: ++aggregate.fail; break;
        case JudgeVerdict::Pending: ++aggregate.pending; break;
      }
    }
    // Pending verdicts stay out of the rate: 3 pass, 1 fail and 2 pending give 0.75. With nothing
    // decided the rate stays empty, which avoids 0/0 and differs from a rate of 0.
    if (aggregate.pass + aggregate.fail != 0)
      aggregate.pass_rate = static_cast<double>(aggregate.pass) / static_cast<double>(aggregate.pass + aggregate.fail);
    report.metrics.push_back(aggregate);
  }
  co_return report;
}

}  // namespace verided::distill::eval
