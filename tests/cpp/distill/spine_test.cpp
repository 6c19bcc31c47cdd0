// The evaluation spine composed from a stored configuration: the refusals and their order,
// the saturating attempt budget, the expected-disposition judge attached on a copy, and one
// judgment cache shared by every runner and harness composed from one configuration.
#include "distill/eval/spine.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "pellix/llm/distiller_clients.hpp"
#include "support/run_task.hpp"

namespace verided::distill::eval {
namespace spine_test {

using async::testing::run_task;

// The verdict and rationale keys are the reply shape the judge reads; the cache test hands this
// text to the client five times, once per metric.
constexpr std::string_view kPass = R"({"verdict":"pass","rationale":"ok"})";

// An empty list is enough for tests that build a runner but send no prompt. The client comes back
// shared, so a test can keep its own handle and read the call count after the configuration has
// taken one.
std::shared_ptr<const pellix::llm::LlmClient> scripted(std::vector<std::string> replies) {
  return std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_mock_client(std::move(replies)));
}

// A new judgment cache is made on each call, so configurations from two calls share no verdicts,
// while copies of one configuration carry the same cache pointer.
EvalRunnerConfig runner_config(std::shared_ptr<const pellix::llm::LlmClient> client, std::uint64_t k = 2,
                               std::string model = "judge-model") {
  return EvalRunnerConfig{std::move(model), std::move(client), std::make_shared<InMemoryJudgmentCache>(), k};
}

// The id is copied into the other fields too, so it must not be moved from: "p0" gives "q-p0",
// "a-p0" and "c-p0".
EvalSample sample(std::string id) { return EvalSample{id, "q-" + id, "a-" + id, "c-" + id, {}, {}}; }

TEST(EvalSpine, RefusesWhatNoRunCouldUseWithTheConstructionMessages) {
  const std::string model_empty = "llm judge failed to produce a verdict: llm judge model is empty (must be supplied "
                                  "from .env, never hardcoded)";
  struct Case {
    std::uint64_t k;
    std::string model;
    std::string message;
  };
  // The second model is a space, a tab and U+3000, so the emptiness test has to count non-ASCII
  // white space as blank.
  const std::vector<Case> cases = {
      // k is tested before the model: no judge is built for k 0.
      {0, " ", "eval-runner construction failed: ranking-metrics eval failed: ranking-metrics eval k must be >= 1 "
               "(recall@0/precision@0/ndcg@0 are undefined)"},
      {1, " \t\u3000", "eval-runner construction failed: " + model_empty},
  };
  for (const auto& c : cases) {
    const auto config = runner_config(scripted({}), c.k, c.model);
    auto runner = config.build_runner();
    ASSERT_FALSE(runner) << c.message;
    EXPECT_EQ(runner.error().part, CompositionError::Part::EvalRunner);
    EXPECT_EQ(runner.error().to_string(), c.message);
    // The expectation judge here has a usable model, so the refusal comes from the runner inside
    // the harness and must keep the runner's own wording.
    auto harness = ProbeHarnessConfig{config, 0, std::nullopt}.with_expectation_judge(scripted({}), "exp").build_harness();
    ASSERT_FALSE(harness);
    EXPECT_EQ(harness.error().to_string(), c.message);
  }
  // With a good runner (k 2, a named model) the blank judge model is what remains to refuse.
  // Attaching it reports nothing; the error waits for build_harness.
  auto judged = ProbeHarnessConfig{runner_config(scripted({})), 0, std::nullopt}.with_expectation_judge(scripted({}), "  ");
  auto harness = judged.build_harness();
  ASSERT_FALSE(harness);
  EXPECT_EQ(harness.error().part, CompositionError::Part::ExpectationJudge);
  EXPECT_EQ(harness.error().to_string(), "expectation-judge construction failed: " + model_empty);
}

TEST(EvalSpine, HarnessBudgetSaturatesAndTheJudgeIsSetOnACopy) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Attempts are retries plus one: 3 gives 4, and max - 1 gives max. For max itself the sum stays
  // at max, where plain unsigned addition would wrap to 0 and leave no attempt at all.
  for (auto [retries, attempts] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {3, 4}, {max - 1, max}, {max, max}}) {
    ProbeHarnessConfig config{runner_config(scripted({})), retries, std::nullopt};
    EXPECT_EQ(config.max_attempts(), attempts);
    auto harness = config.build_harness();
    ASSERT_TRUE(harness) << harness.error().to_string();
    EXPECT_EQ(harness->max_attempts(), attempts);
    EXPECT_FALSE(harness->scores_expectations());
  }
  const ProbeHarnessConfig bare{runner_config(scripted({})), 1, std::nullopt};
  const auto first = bare.with_expectation_judge(scripted({}), "exp-a");
  const auto second = first.with_expectation_judge(scripted({}), " exp-b ");
  EXPECT_FALSE(bare.scores_expectations());
  EXPECT_EQ(first.expectation->model, "exp-a");
  EXPECT_EQ(second.expectation->model, " exp-b ");  // replaced, kept untrimmed
  // The pointers are compared, not the contents: attaching a judge copies the configuration but
  // keeps the one cache behind it.
  EXPECT_EQ(second.runner.judgment_cache, bare.runner.judgment_cache);
  EXPECT_EQ(second.max_retries, 1u);
  auto harness = second.build_harness();
  ASSERT_TRUE(harness) << harness.error().to_string();
  EXPECT_TRUE(harness->scores_expectations());
}

TEST(EvalSpine, EveryCompositionSharesTheOneJudgmentCache) {
  // Five metric verdicts for one probe and one expectation verdict: everything after the
  // first run of each is a cache hit, across runners and harnesses built afresh.
  auto metric_client = scripted(std::vector<std::string>(5, std::string(kPass)));
  auto exp_client = scripted({R"({"verdict":"pass","rationale":"kept public"})"});
  const ProbeHarnessConfig config =
      ProbeHarnessConfig{runner_config(metric_client), 0, std::nullopt}.with_expectation_judge(exp_client, "exp-model");
  const std::vector<ProbeExpectation> expectations{{"p0", ProbeKind::Compliance, "stays public"}};
  for (int run = 0; run < 2; ++run) {
    auto harness = config.build_harness();
    ASSERT_TRUE(harness);
    auto report = run_task(harness->run_with_expectations({sample("p0")}, expectations, {}));
    ASSERT_TRUE(report) << report.error().to_string();
    ASSERT_TRUE(report->outcomes[0].resolved());
    EXPECT_EQ(report->outcomes[0].verdict, ExpectationVerdict::Met);
    EXPECT_EQ(report->outcomes[0].verdict_rationale, "kept public");
  }
  // Built from the runner configuration inside the harness configuration, so it looks up the
  // verdicts the harness runs stored.
  auto runner = config.runner.build_runner();
  ASSERT_TRUE(runner);
  auto report = run_task(runner->run({sample("p0")}));
  ASSERT_TRUE(report) << report.error().to_string();
  // Five metrics are reported although this run asks the client nothing: cached verdicts count
  // like fresh ones.
  EXPECT_EQ(report->metrics.size(), 5u);
  // Three runs need 15 metric verdicts and two need an expectation verdict, yet the clients see 5
  // calls and 1.
  EXPECT_EQ(metric_client->mock()->call_count(), 5u);
  EXPECT_EQ(exp_client->mock()->call_count(), 1u);
}

}  // namespace spine_test
}  // namespace verided::distill::eval
