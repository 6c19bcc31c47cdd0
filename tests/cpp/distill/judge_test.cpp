// The LLM metric judges over scripted replies: the fixed prompts, reply reading and its
// failures, and the SHA-256 judgment cache (a repeated question makes no call; a changed
// text or a failure does).
#include "distill/eval/judge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "pellix/llm/deployment.hpp"
#include "pellix/llm/distiller_clients.hpp"
#include "pellix/llm/llm_client.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/run_task.hpp"

namespace verided::distill::eval {
namespace {

using async::testing::run_task;

// Every call of judge() builds a new judge over the same client and cache, so a hit in these tests
// shows that verdicts outlive the judge that produced them. The result is dereferenced unchecked,
// so the model passed in must not be blank.
struct Bench {
  std::shared_ptr<const pellix::llm::LlmClient> client;
  std::shared_ptr<InMemoryJudgmentCache> cache = std::make_shared<InMemoryJudgmentCache>();
  LlmJudge judge(RagMetric metric = RagMetric::Faithfulness, std::string model = "judge-model") {
    return *LlmJudge::for_metric(metric, client, std::move(model), cache);
  }
};

// Only the client is given; the cache comes from the member's default, so each bench starts with
// an empty one.
Bench bench(std::vector<std::string> replies) {
  return {std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_mock_client(std::move(replies)))};
}

TEST(LlmJudge, PromptsHaveTheirFixedLengths) {
  // The lengths stand in the order of the metric enumerators, which the cast below takes to be 0
  // to 4. Reordering the enumerators or changing a prompt's length breaks the match.
  const std::size_t lengths[] = {628, 611, 474, 453, 537};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(metric_prompt(static_cast<RagMetric>(i)).size(), lengths[i]) << i;
  EXPECT_EQ(kJudgeReplyInstructions.size(), 564u);
  EXPECT_EQ(metric_version(RagMetric::ContextRecall), "context-recall-v1");
}

TEST(LlmJudge, ReadsRepliesAndCachesEveryVerdict) {
  // Replies are used up in order, so the test depends on which questions reach the client. The
  // first has prose before the object and no rationale, which reads as an empty one; the second
  // has braces inside a string and an unknown key, and neither may confuse the reader.
  auto b = bench({R"(Sure: {"verdict":"pass"})", R"({"verdict":"fail","rationale":"a {braced} why","extra":1})",
                  R"({"verdict":"pending"})"});
  const JudgeInput input{"q", "a", "c"};
  auto first = run_task(b.judge().judge(input));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, (Judgment{JudgeVerdict::Pass, ""}));
  EXPECT_EQ(*run_task(b.judge().judge(input)), *first);  // cached: no call
  EXPECT_EQ(b.client->mock()->call_count(), 1u);
  EXPECT_EQ(*b.client->mock()->last_prompt(), "QUERY:\nq\n\nANSWER:\na\n\nCONTEXT:\nc");
  // One trailing space in the context is enough for a new key and a new call: texts are not
  // trimmed or normalised before they are hashed.
  EXPECT_EQ(*run_task(b.judge().judge({"q", "a", "c "})), (Judgment{JudgeVerdict::Fail, "a {braced} why"}));
  // Another metric keys apart from the first even on the same texts; Pending is cached too.
  EXPECT_EQ(run_task(b.judge(RagMetric::Groundedness).judge(input))->verdict, JudgeVerdict::Pending);
  EXPECT_EQ(run_task(b.judge(RagMetric::Groundedness).judge(input))->verdict, JudgeVerdict::Pending);
  EXPECT_EQ(b.client->mock()->call_count(), 3u);
  EXPECT_EQ(b.cache->size(), 3u);
  const std::string key = b.judge().cache_key(input);
  EXPECT_TRUE(key.starts_with("judge:v1:"));
  // The prefix "judge:v1:" has 9 characters and a SHA-256 digest in hex has 64, together 73.
  EXPECT_EQ(key.size(), 73u);
}

TEST(LlmJudge, FailuresAreNeverCached) {
  struct Case {
    std::string reply;
    std::string message;
  };
  const std::string prefix = "llm judge failed to produce a verdict: ";
  // The second reply holds both braces, but in the wrong order, so there is no object between
  // them. Verdict words are matched with their case. In the last reply a second object follows the
  // first, and this is refused rather than letting the first verdict win.
  const std::vector<Case> cases = {
      {"no object here", prefix + "llm-judge response contained no JSON object"},
      {"} before {", prefix + "llm-judge response contained no JSON object"},
      {R"({"verdict":"PASS"})", prefix + "llm-judge response was not the expected JSON: "},
      {R"({"rationale":"r"})", prefix + "llm-judge response was not the expected JSON: missing field `verdict`"},
      {R"({"verdict":"pass"} and {"verdict":"fail"})",
       prefix + "llm-judge response was not the expected JSON: trailing characters"},
  };
  for (const auto& c : cases) {
    // The second reply is there for the repeated question. Had the failure been cached, that reply
    // would stay unused and the call count would be 1.
    auto b = bench({c.reply, R"({"verdict":"pass"})"});
    auto failed = run_task(b.judge().judge({"q", "a", "c"}));
    ASSERT_FALSE(failed) << c.reply;
    // Only the start is compared, because some messages go on with details from the JSON reader.
    EXPECT_TRUE(failed.error().to_string().starts_with(c.message)) << failed.error().to_string();
    EXPECT_EQ(b.cache->size(), 0u);
    EXPECT_TRUE(run_task(b.judge().judge({"q", "a", "c"})));  // asks again
    EXPECT_EQ(b.client->mock()->call_count(), 2u);
  }
}

// A reply that holds no answer (here an ending word no reader knows, from a local server in
// Ollama's wire) is no verdict, however well its text reads as one; nothing is cached.
TEST(LlmJudge, AReplyThatHoldsNoAnswerIsNoVerdict) {
  verided::testing::LlmProviderFake fake("ollama-key");
  fake.script({verided::testing::LlmProviderFake::status_reply(
      200, R"({"message":{"role":"assistant","content":"{\"verdict\":\"pass\"}"},"done":true,"done_reason":"halted"})")});
  auto deployment = pellix::llm::LlmDeployment::ollama(fake.url("/v1"));
  ASSERT_TRUE(deployment);
  // Built from a deployment and not through bench(), because the finish reason is part of the
  // provider's wire format, while a scripted client is given the reply text alone.
  Bench b{std::make_shared<const pellix::llm::LlmClient>(
      pellix::llm::LlmClient::from_deployment(std::move(*deployment))
          .with_api_key(pellix::llm::LlmProvider::Ollama, "ollama-key"))};
  auto failed = run_task(b.judge().judge({"q", "a", "c"}));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("llm-judge call failed: the provider ended the reply with finish reason "
                                            "\"halted\", which this reader does not know"),
            std::string::npos)
      << failed.error().to_string();
  EXPECT_EQ(b.cache->size(), 0u);
}

TEST(LlmJudge, RefusesBlankPins) {
  auto b = bench({});
  // A model of nothing but spaces counts as empty. The check happens on creation, so a judge
  // without its pins never exists and no call is made.
  EXPECT_EQ(LlmJudge::for_metric(RagMetric::Faithfulness, b.client, "   ", b.cache).error().to_string(),
            "llm judge failed to produce a verdict: llm judge model is empty (must be supplied from .env, never "
            "hardcoded)");
  // The detail is the bare text, without the lead-in that to_string() puts before it in the check
  // above.
  EXPECT_EQ(LlmJudge::create("m", " ", "p", b.client, b.cache).error().detail(),
            "llm judge version is empty (the judge must be model+version pinned)");
  EXPECT_EQ(LlmJudge::create("m", "v", "", b.client, b.cache).error().detail(),
            "llm judge system prompt is empty (a metric-specific prompt is required)");
  // Trimming serves only the blank check; an accepted model name is kept exactly as given, outer
  // spaces included.
  EXPECT_EQ(LlmJudge::for_metric(RagMetric::Faithfulness, b.client, " m ", b.cache)->model(), " m ");
}

}  // namespace
}  // namespace verided::distill::eval

#include "distill/eval/report.hpp"

namespace verided::distill::eval {
namespace {

// The query, answer and context are the same for every sample, so all samples made here share one
// cached verdict per metric. Only the ids and the ranking inputs differ.
EvalSample sample(std::string id, std::vector<std::string> ranked, std::vector<std::string> relevant) {
  EvalSample s{std::move(id), "q", "a", "c", {}, std::move(relevant)};
  for (auto& chunk : ranked) s.ranked.push_back(RankedChunk{std::move(chunk), 1.0, {}, "d", CoverageStatus::Distilled});
  return s;
}

TEST(EvalRunner, AggregatesVerdictsMetricMajorAndReusesTheCache) {
  // Three samples of the same texts differ only by id and ranking, so each judge makes one call
  // and two cache hits.
  std::vector<std::string> replies;
  // One verdict per metric in metric order, so the counts below follow from the position: the
  // first metric passes, the second fails, the third stays pending.
  for (std::string v : {"pass", "fail", "pending", "pass", "pass"}) replies.push_back(R"({"verdict":")" + v + R"("})");
  auto b = bench(replies);
  auto runner = EvalRunner::compose(2, "judge-model", b.client, b.cache);
  ASSERT_TRUE(runner);
  std::vector<EvalSample> batch{sample("s1", {"c1", "c1"}, {"c1"}), sample("s2", {"c2"}, {}), sample("s3", {}, {"x"})};
  auto report = run_task(runner->run(batch));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->sample_count, 3u);
  // With a cutoff of 2, both places of s1 hold the relevant `c1` and it scores 1; s2 has nothing
  // relevant and s3 retrieved nothing, so both score 0. The mean is (1 + 0 + 0) / 3.
  EXPECT_DOUBLE_EQ(report->ranking.precision_at_k_mean, 1.0 / 3.0);
  // s2 has no relevant ids, so its ideal gain is zero and its NDCG is undefined; the NaN carries
  // through to the mean. It needs isnan because NaN does not compare equal even to itself.
  EXPECT_TRUE(std::isnan(report->ranking.ndcg_at_k_mean));
  ASSERT_EQ(report->metrics.size(), 5u);
  EXPECT_EQ(report->metrics[0].pass, 3u);
  EXPECT_EQ(report->metrics[0].pass_rate, 1.0);
  EXPECT_EQ(report->metrics[1].fail, 3u);
  EXPECT_EQ(report->metrics[2].pending, 3u);
  EXPECT_FALSE(report->metrics[2].pass_rate);  // all pending: no rate, never 0
  // Three samples under five metrics make 15 judgments: 5 calls and 10 cache hits.
  EXPECT_EQ(b.client->mock()->call_count(), 5u);
  ASSERT_TRUE(run_task(runner->run(batch)));  // a second run makes no call
  EXPECT_EQ(b.client->mock()->call_count(), 5u);
  // The cutoff is checked when the runner is composed, and zero is reported as a ranking error,
  // not as a judge error.
  EXPECT_EQ(EvalRunner::compose(0, "m", b.client, b.cache).error().kind(), DistillError::Kind::RankingEvalFailed);
}

TEST(EvalRunner, EmptyBatchMakesNoCallAndAFailingJudgeEndsTheRun) {
  // The first metric takes the passing reply and the second meets the one without JSON, so the run
  // fails partway through a single sample.
  auto b = bench({R"({"verdict":"pass"})", "no json"});
  auto runner = *EvalRunner::compose(3, "m", b.client, b.cache);
  auto empty = run_task(runner.run({}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ranking.query_count, 0u);
  // An empty batch still lists all five metrics, with zero counts, so readers can index them
  // without checking for samples.
  EXPECT_EQ(empty->metrics.at(4).pass + empty->metrics.at(4).fail + empty->metrics.at(4).pending, 0u);
  EXPECT_EQ(b.client->mock()->call_count(), 0u);
  auto failed = run_task(runner.run({sample("s", {}, {})}));
  // The runner itself does not retry: the first judge error is returned and the partial report is
  // dropped. Verdicts already cached mean that a new run resumes at the metric that failed.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "llm judge failed to produce a verdict: llm-judge response contained no JSON object");
  EXPECT_EQ(b.cache->size(), 1u);  // the faithfulness verdict stays cached
}

}  // namespace
}  // namespace verided::distill::eval
