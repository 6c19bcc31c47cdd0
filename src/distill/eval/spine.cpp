/*
 * Turns stored settings into a ready evaluation runner or probe harness, and reports a failure as
 * a value that says which part could not be built. A harness is built runner first, then the
 * optional expectation judge, and the first failure ends the build. Runner and judge are given the
 * same judgment cache handle.
 */
#include "distill/eval/spine.hpp"

#include <utility>

#include "distill/eval/expectation.hpp"

namespace verided::distill::eval {

std::string CompositionError::to_string() const {
  return cause.with_context(part == Part::EvalRunner ? "eval-runner construction failed"
                                                     : "expectation-judge construction failed");
}

Result<EvalRunner, CompositionError> EvalRunnerConfig::build_runner() const {
  auto runner = EvalRunner::compose(k, model, client, judgment_cache);
  if (!runner) return std::unexpected(CompositionError{CompositionError::Part::EvalRunner, std::move(runner.error())});
  return std::move(*runner);
}

ProbeHarnessConfig ProbeHarnessConfig::with_expectation_judge(std::shared_ptr<const pellix::llm::LlmClient> client,
                                                              std::string model) const {
  ProbeHarnessConfig judged = *this;
  judged.expectation = ExpectationJudgeSettings{std::move(client), std::move(model)};
  return judged;
}

Result<ProbeHarness, CompositionError> ProbeHarnessConfig::build_harness() const {
  auto spine = runner.build_runner();
  if (!spine) return std::unexpected(std::move(spine.error()));
  ProbeHarness harness(std::move(*spine), max_attempts());
  if (!expectation) return harness;
  // The judge brings its own model and client but takes the runner's cache handle; another handle
  // here would split the judgments between two caches.
  auto judge = make_expectation_judge(expectation->model, expectation->client, runner.judgment_cache);
  if (!judge)
    return std::unexpected(CompositionError{CompositionError::Part::ExpectationJudge, std::move(judge.error())});
  return std::move(harness).with_expectation_judge(std::move(*judge));
}

}  // namespace verided::distill::eval
