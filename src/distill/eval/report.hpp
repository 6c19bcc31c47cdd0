// The evaluation spine's run: the ranking metrics at the runner's k over a batch of samples,
// then every sample through each of the five metric judges (metric-major, one judgment at a
// time, cached ones free), counted into tri-state aggregates. The first failure ends the run
// without a partial report; verdicts already made stay in the judgment cache.
//
// Thread safety: a runner is immutable; runs share only the judgment cache, which locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "distill/error.hpp"
#include "distill/eval/judge.hpp"
#include "distill/eval/ranking_eval.hpp"
#include "distill/records.hpp"

namespace verided::distill::eval {

struct EvalSample {
  std::string id;
  std::string query;
  std::string answer;
  std::string context;
  std::vector<RankedChunk> ranked;
  std::vector<std::string> relevant;
};

struct MetricAggregate {
  RagMetric metric = RagMetric::Faithfulness;
  std::uint64_t pass = 0;
  std::uint64_t fail = 0;
  std::uint64_t pending = 0;
  std::optional<double> pass_rate;
};

struct EvalReport {
  RAGReport ranking;
  std::vector<MetricAggregate> metrics;
  std::uint64_t sample_count = 0;
};

JudgeInput judge_input_from_sample(const EvalSample& sample);
// The kernel's input of one sample: its id, the chunk ids in rank order, its relevant ids.
QueryEval query_eval_from_sample(const EvalSample& sample);

class EvalRunner {
 public:
  // The five metric judges over one client, model and cache, at k (0 refused).
  static Result<EvalRunner, DistillError> compose(std::uint64_t k, std::string model,
                                                  std::shared_ptr<const pellix::llm::LlmClient> client,
                                                  std::shared_ptr<JudgmentCache> cache);

  async::Task<Result<EvalReport, DistillError>> run(std::vector<EvalSample> samples) const;

  std::uint64_t k() const { return k_; }

 private:
  EvalRunner(std::uint64_t k, std::vector<std::pair<RagMetric, LlmJudge>> judges) : k_(k), judges_(std::move(judges)) {}

  std::uint64_t k_;
  std::vector<std::pair<RagMetric, LlmJudge>> judges_;
};

}  // namespace verided::distill::eval
