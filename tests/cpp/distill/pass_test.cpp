// The distillation pass over scripted replies: ids, spans and counters of the outcome, the
// reply reading and its failures, the span checks and the legibility judge.
#include "distill/pass.hpp"

#include <gtest/gtest.h>

#include "pellix/llm/distiller_clients.hpp"
#include "support/run_task.hpp"

namespace verided::distill {
namespace {

using async::testing::run_task;

// The client is kept beside the pass so that a test can read the mock's prompts and call count
// after the run.
struct Scripted {
  std::shared_ptr<const pellix::llm::LlmClient> client;
  DistillPass pass;
};

// Replies are used up in order, one per model call: one for each document, plus one for the
// legibility judge when it is switched on.
Scripted scripted(std::vector<std::string> replies) {
  auto client = std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_mock_client(std::move(replies)));
  // Both members share one client; a separate client for the pass would leave the history seen by
  // the test empty.
  return {client, DistillPass(client, "mock-distill")};
}

SourceDocument doc(const std::string& id, std::string content) { return {id, "docs/" + id + ".md", std::move(content)}; }

TEST(DistillPass, PromptsAreTheFixedTexts) {
  // The sizes are byte counts. They catch an edit that changes a prompt's length, but not one that
  // keeps it.
  EXPECT_EQ(kDistillationPrompt.size(), 913u);
  EXPECT_EQ(kLegibilityPrompt.size(), 453u);
}

TEST(DistillPass, BuildsIdsSpansAnchorsAndCountersInOrder) {
  // The first reply wraps its JSON in prose and mixes the two span forms, {"start":0,"end":2} and
  // [2,4]. The second adds an unknown key to a span. All of these are accepted.
  auto s = scripted({
      R"(Here you go: {"clusters":[{"description":"d0","anchor":"a §0","chunks":[{"start":0,"end":2}]},)"
      R"({"description":"d1","anchor":"a §0","chunks":[[2,4],{"start":0,"end":6}]}],)"
      R"("boilerplate":[{"start":4,"end":6}]} thanks)",
      R"({"clusters":[{"description":"e0","anchor":"b §1","chunks":[{"start":0,"end":1,"extra":true}]}]})"});
  auto outcome = run_task(s.pass.run({doc("s1", "abcdef"), doc("s2", "x")}, {}));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  std::vector<std::string> ids;
  for (const auto& c : outcome->chunks) ids.push_back(c.chunk_id);
  // An id is made of the source id, the cluster index and the chunk index. The chunk index
  // restarts at 0 in each cluster, and the cluster index restarts in each source.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1::distilled::0::0", "s1::distilled::1::0", "s1::distilled::1::1",
                                           "s2::distilled::0::0"}));
  // This span covers the whole document and overlaps both the first chunk [0,2) and the
  // boilerplate [4,6), so overlaps are no error.
  EXPECT_EQ(outcome->chunks[2].source_ref, (SourceRef{"s1", "docs/s1.md", {0, 6}}));
  // A chunk takes its anchor from its cluster, and the origin marks it as distilled rather than
  // hand-authored.
  EXPECT_EQ(outcome->chunks[1].anchors, (std::vector<AnchorRef>{{"a §0", AnchorOrigin::Distilled}}));
  ASSERT_EQ(outcome->descriptions.size(), 3u);
  EXPECT_EQ(outcome->descriptions[1].cluster_id, "s1::cluster::1");
  EXPECT_EQ(outcome->descriptions[1].chunk_refs, (std::vector<std::string>{"s1::distilled::1::0", "s1::distilled::1::1"}));
  EXPECT_EQ(outcome->anchors.size(), 3u);  // a repeated anchor is listed per cluster
  // The values are three distilled clusters, no fallback cluster and one boilerplate span, summed
  // over both documents.
  EXPECT_EQ(outcome->coverage, (DistillCoverage{3, 0, 1}));
  auto prompts = s.client->mock()->prompt_history();
  ASSERT_TRUE(prompts);
  // The prompt puts the source id and locator above the raw content, which follows the dashes
  // unchanged.
  EXPECT_EQ(prompts->at(0), "Source id: s1\nLocator: docs/s1.md\n---\nabcdef");
}

TEST(DistillPass, FailuresOfTheReplyAndTheSpans) {
  struct Case {
    std::string content;
    std::string reply;
    std::string message;
  };
  // The JSON is taken from the first opening brace to the last closing one. So "} then {" holds no
  // object, and two objects in a row are read as one text that fails at column 17, where the
  // second begins. A backing chunk is required, spans must not be empty or reversed, and
  // boilerplate spans get the same check. In the row with the two-byte letter, offset 2 falls
  // inside that letter.
  const std::vector<Case> cases = {
      {"abc", "", "distillation pass failed: LLM response contained no JSON object"},
      {"abc", "} then {", "distillation pass failed: LLM response contained no JSON object"},
      {"abc", R"({"clusters":[]} {"clusters":[]})",
       "distillation pass failed: distillation response was not the expected JSON: trailing characters at line 1 "
       "column 17"},
      {"abc", R"({"boilerplate":[]})",
       "distillation pass failed: distillation response was not the expected JSON: missing field `clusters` at line 1 "
       "column 18"},
      {"abc", R"({"clusters":[{"description":"d","anchor":"a §1","chunks":[]}]})",
       "distillation pass failed: cluster 0 of source 's' has no backing chunk (§4 unbacked anchor)"},
      {"abc", R"({"clusters":[{"description":"d","anchor":"a §1","chunks":[[1,1]]}]})",
       "distillation pass failed: invalid span [1, 1) for source 's': start must be < end"},
      {"abc", R"({"clusters":[{"description":"d","anchor":"a §1","chunks":[[0,4]]}]})",
       "distillation pass failed: span [0, 4) for source 's' exceeds content length 3"},
      {"a\xC3\xA9", R"({"clusters":[{"description":"d","anchor":"a §1","chunks":[[0,2]]}]})",
       "distillation pass failed: span [0, 2) for source 's' is not on a UTF-8 char boundary"},
      {"abc", R"({"clusters":[],"boilerplate":[[2,1]]})",
       "distillation pass failed: invalid span [2, 1) for source 's': start must be < end"},
  };
  for (const auto& c : cases) {
    // Each row gets a new client, so an unused reply can't carry over into the next case.
    auto s = scripted({c.reply});
    auto outcome = run_task(s.pass.run({doc("s", c.content)}, {}));
    ASSERT_FALSE(outcome) << c.reply;
    EXPECT_EQ(outcome.error().to_string(), c.message) << c.reply;
    // Bad JSON, unbacked clusters and bad spans all share one kind; only the message tells them
    // apart.
    EXPECT_EQ(outcome.error().kind(), DistillError::Kind::PassFailed);
  }
}

TEST(DistillPass, WholeContentSpanAndEmptyDocumentListAreAccepted) {
  auto s = scripted({R"({"clusters":[{"description":"d","anchor":"a §1","chunks":[[0,3]]}]})"});
  // Offsets count bytes: the content has two characters but three bytes, so [0,3) covers it all.
  // An end equal to the length is allowed, while [0,4) on three bytes is refused above.
  auto outcome = run_task(s.pass.run({doc("s", "a\xC3\xA9")}, {}));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->chunks.at(0).source_ref.span, (Span{0, 3}));
  // No reply is scripted because with no documents there is nothing to ask the model, and the run
  // still succeeds with zero counters.
  auto none = run_task(scripted({}).pass.run({}, {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->chunks.empty());
  EXPECT_EQ(none->coverage, (DistillCoverage{0, 0, 0}));
}

TEST(DistillPass, LegibilityJudgeNumbersDescriptionsAndGates) {
  const std::string three =
      R"({"clusters":[{"description":"one","anchor":"a §1","chunks":[[0,1]]},)"
      R"({"description":"two","anchor":"a §1","chunks":[[1,2]]},{"description":"three","anchor":"a §1","chunks":[[2,3]]}]})";
  DistillConfig legible;
  // With this flag the pass makes a second call on the same client for a source, so the judge's
  // reply is scripted after the distillation reply.
  legible.require_legible_descriptions = true;
  {
    // A verdict may leave out its reason, give one, or come as a [legible, reason] pair.
    auto s = scripted({three, R"({"verdicts":[{"legible":true},{"legible":true,"reason":"ok"},[true,"x"]]})"});
    auto outcome = run_task(s.pass.run({doc("s", "abc")}, legible));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // Descriptions are numbered from 0 here, matching the cluster index, whereas the probe seeder
    // numbers its descriptions from 1.
    EXPECT_EQ(*s.client->mock()->last_prompt(), "Descriptions to judge (in order):\n0. one\n1. two\n2. three\n");
  }
  {
    // Verdicts are matched to descriptions by position, so two verdicts for three descriptions
    // fail the source instead of letting the third through unjudged.
    auto s = scripted({three, R"({"verdicts":[{"legible":true},{"legible":true}]})"});
    EXPECT_EQ(run_task(s.pass.run({doc("s", "abc")}, legible)).error().to_string(),
              "distillation pass failed: legibility judge for source 's' returned 2 verdicts for 3 descriptions");
  }
  {
    // One illegible description refuses the whole outcome, even though the other two pass. It has
    // its own error kind, mapped to ValueError, unlike a malformed judge reply.
    auto s = scripted({three, R"({"verdicts":[{"legible":true},{"legible":false,"reason":"jargon"},{"legible":true}]})"});
    auto outcome = run_task(s.pass.run({doc("s", "abc")}, legible));
    EXPECT_EQ(outcome.error().kind(), DistillError::Kind::IllegibleDescription);
    EXPECT_EQ(outcome.error().py_class(), DistillError::PyClass::ValueError);
  }
  {
    // An empty cluster list makes no judge call.
    auto s = scripted({R"({"clusters":[]})"});
    ASSERT_TRUE(run_task(s.pass.run({doc("s", "abc")}, legible)));
    // The single call is the distillation itself; a judge call would have raised the count to 2.
    EXPECT_EQ(s.client->mock()->call_count(), 1u);
  }
}

}  // namespace
}  // namespace verided::distill
