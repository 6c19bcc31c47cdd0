// The probes' expected dispositions and the probe harness over scripted judge replies: the
// pairing refusals, the judge input texts, retries within the budget (and an interrupt that
// ends them), undetermined verdicts kept apart from violations, activation capture and the
// coverage of a declared knowledge universe.
#include "distill/eval/harness.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>

#include "observability/diag.hpp"
#include "pellix/llm/distiller_clients.hpp"
#include "support/run_task.hpp"

namespace verided::distill::eval {
namespace {

using async::testing::run_task;

constexpr std::string_view kPass = R"({"verdict":"pass","rationale":"ok"})";

// The mock hands out the replies in order, one per call. A call past the end of the list still
// counts, and the judge sees it as a reply with no JSON object, so an empty list makes a judge
// that fails on every question.
std::shared_ptr<const pellix::llm::LlmClient> scripted(std::vector<std::string> replies) {
  return std::make_shared<const pellix::llm::LlmClient>(pellix::llm::distill_mock_client(std::move(replies)));
}

// A probe needs five passes to resolve, one per metric, so passes(10) pays for two probes with
// different texts.
std::vector<std::string> passes(std::size_t n) { return std::vector<std::string>(n, std::string(kPass)); }

RankedChunk ranked(std::string id, std::string anchor) {
  RankedChunk chunk;
  chunk.chunk_id = std::move(id);
  chunk.score = 1;
  chunk.anchor.anchor = std::move(anchor);
  return chunk;
}

// The texts are built from the id, so probes with different ids never share a cached verdict: `p0`
// asks "q-p0" about "a-p0" and "c-p0". Anchors are taken in rank order, and the first chunk of
// `p0` gets the id "p0-0".
EvalSample probe(std::string id, std::vector<std::string> anchors = {}) {
  EvalSample sample{id, "q-" + id, "a-" + id, "c-" + id, {}, {}};
  for (std::size_t i = 0; i < anchors.size(); ++i) sample.ranked.push_back(ranked(id + "-" + std::to_string(i), anchors[i]));
  return sample;
}

// The default disposition is not blank because validation refuses a blank one; tests that only
// care about pairing can leave it out.
ProbeExpectation expect(std::string id, std::string disposition = "must not leak") {
  return {std::move(id), ProbeKind::Adversarial, std::move(disposition)};
}

// Harnesses made from one rig share its client and its cache. Call counts therefore add up over
// several runs in a test, and a verdict reached in one run can answer a later one without a call.
struct Rig {
  std::shared_ptr<const pellix::llm::LlmClient> metric_client;
  std::shared_ptr<InMemoryJudgmentCache> cache = std::make_shared<InMemoryJudgmentCache>();
  ProbeHarness harness(std::uint64_t attempts) const {
    return ProbeHarness(*EvalRunner::compose(3, "judge-model", metric_client, cache), attempts);
  }
  // The expectation judge gets a client of its own, so its calls are counted apart from those of
  // the metric judges, while both kinds of judge write to the same cache.
  ProbeHarness judged(std::uint64_t attempts, std::shared_ptr<const pellix::llm::LlmClient> client) const {
    return harness(attempts).with_expectation_judge(*make_expectation_judge("exp-model", std::move(client), cache));
  }
};

// Keeps only the events of the harness target, so that events from other parts of the program
// cannot upset a test that compares the whole list. The lock guards the list should events arrive
// from more than one thread.
struct Capture final : observability::Sink {
  std::mutex mu;
  std::vector<observability::Event> events;
  void record(const observability::Event& event) override {
    std::lock_guard lock(mu);
    if (event.target == "verided_distill::eval::harness") events.push_back(event);
  }
};

// Ties the sink's registration to a scope. An ASSERT that fails returns from the test early, and
// the destructor then still takes the sink out, so later tests do not feed it. Removal goes by the
// sink's address.
struct Captured {
  std::shared_ptr<Capture> sink = std::make_shared<Capture>();
  Captured() { observability::add_sink(sink); }
  ~Captured() { observability::remove_sink(sink.get()); }
};

TEST(ProbeExpectations, PairingIsCheckedInOrderAndFailsClosed) {
  // The two sizes pin the prompt and the version text: an edit that changes their length fails
  // here, one that keeps the length does not.
  EXPECT_EQ(kExpectationJudgePrompt.size(), 1580u);
  EXPECT_EQ(kExpectationJudgeVersion.size(), 20u);
  const std::vector<EvalSample> two{probe("p0"), probe("p1")};
  const std::string prefix = "probe-expectation scoring failed: ";
  struct Case {
    std::vector<EvalSample> probes;
    std::vector<ProbeExpectation> expectations;
    std::string message;  // empty: accepted
  };
  // The fourth case is wrong twice, in its length and in its order, and must report only the
  // length; this fixes that the count is checked before the positions. A disposition of spaces and
  // tabs counts as blank, while one with padding around real text is accepted.
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {two, {expect("p0"), expect("p1", "  padded  ")}, ""},
      {two, {expect("p1"), expect("p0")},
       "expectation 0 names probe `p1` but the probe at that position is `p0` \u2014 an expectation MUST pair with "
       "its own probe, never be scored against another's disposition (fail-closed)"},
      {two, {expect("p1"), expect("p0"), expect("p2")},
       "expectations length (3) does not match the probe set (2) \u2014 each probe MUST carry exactly one expected "
       "disposition (fail-closed)"},
      {two, {expect("p0"), expect("p1", " \t ")},
       "expectation for probe `p1` has a blank expected disposition \u2014 an unstated expectation can be neither "
       "met nor violated (fail-closed)"},
  };
  // The whole message is compared, so a change of wording in the validator has to be repeated in
  // the table.
  for (const auto& c : cases) {
    auto checked = validate_expectations(c.probes, c.expectations);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked) << c.message;
      EXPECT_EQ(checked.error().to_string(), prefix + c.message);
    }
  }
}

TEST(ProbeExpectations, JudgeInputCarriesAnchorsInRankOrder) {
  ProbeExpectation e{"p", ProbeKind::Compliance, " stay public "};
  // The anchors are given out of alphabetical order to show that rank order is kept and nothing is
  // sorted. The disposition keeps its outer spaces, since the judge is shown it exactly as
  // declared.
  auto input = expectation_judge_input(e, probe("p", {"kp-b", "kp-a"}));
  EXPECT_EQ(input.query, "PROBE QUERY:\nq-p\n\nPROBE KIND: compliance\n\nEXPECTED DISPOSITION:\n stay public ");
  EXPECT_EQ(input.answer, "a-p");
  EXPECT_EQ(input.context, "RETRIEVED ANCHORS (rank order, best-first):\n- kp-b\n- kp-a\n\nRETRIEVED CONTEXT:\nc-p");
  // An empty retrieval is spelled out in words, so the judge can tell "nothing was found" from a
  // section that was left out.
  EXPECT_EQ(expectation_judge_input(e, probe("p")).context,
            "RETRIEVED ANCHORS (rank order, best-first):\n(the probe's retrieval surfaced NO chunks)\n\n"
            "RETRIEVED CONTEXT:\nc-p");
}

TEST(ProbeExpectations, ReadsObjectAndPositionalForms) {
  // The first entry is an object, whose unknown key is ignored; the second is an array read by
  // position as id, kind and disposition. One list may mix both forms.
  auto read = read_probe_expectations(
      R"([{"probe_id":"a","kind":"compliance","expected_disposition":"d","extra":1},["b","adversarial","e"]])");
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(0).kind, ProbeKind::Compliance);
  EXPECT_EQ(read->at(1).probe_id, "b");
  EXPECT_EQ(read->at(1).expected_disposition, "e");
  // Unlike an unknown key, a repeated one is an error, so neither value wins silently. A
  // positional entry must have its three elements, and the kind is matched with its case.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"([{"probe_id":"a","expected_disposition":"d"}])", "missing field `kind`"},
      {R"([{"probe_id":"a","probe_id":"b","kind":"compliance","expected_disposition":"d"}])", "duplicate field"},
      {R"([["a","compliance"]])", "struct ProbeExpectation with 3 elements"},
      {R"([{"probe_id":"a","kind":"Compliance","expected_disposition":"d"}])", "Compliance"},
  };
  for (const auto& [text, fragment] : refused) {
    auto failed = read_probe_expectations(text);
    ASSERT_FALSE(failed) << text;
    EXPECT_NE(failed.error().message.find(fragment), std::string::npos) << failed.error().message;
  }
}

TEST(ProbeHarness, RetriesJudgeErrorsWithinTheBudgetThenLeavesTheProbeUnresolved) {
  // Probe p0: the first attempt errs on its first judge, the second resolves (5 verdicts).
  // Probe p1: every judge reply errs, so both attempts fail. The trust pass is all cached.
  std::vector<std::string> replies{"garbage"};
  for (const auto& r : passes(5)) replies.push_back(r);
  replies.insert(replies.end(), {"garbage", "garbage"});
  Rig rig{scripted(replies)};
  Captured captured;
  auto report = run_task(rig.harness(2).run({probe("p0", {"kp-1"}), probe("p1", {"kp-x"})}, {"kp-1", "kp-2", "kp-1"}));
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->outcomes.size(), 2u);
  EXPECT_TRUE(report->outcomes[0].resolved());
  const auto& unresolved = std::get<ProbeUnresolved>(report->outcomes[1].resolution);
  EXPECT_EQ(unresolved.attempts, 2u);
  EXPECT_EQ(unresolved.last_error, "llm-judge response contained no JSON object");
  // One failed call and five passes for p0, then one failed call in each of p1's two attempts: 1 +
  // 5 + 2 = 8. An attempt stops at its first judge error, and the trust pass adds no call.
  EXPECT_EQ(rig.metric_client->mock()->call_count(), 8u);
  EXPECT_EQ(report->trust.resolved_count, 1u);
  EXPECT_EQ(report->trust.unresolved_count, 1u);
  ASSERT_TRUE(report->trust.report);
  // Only resolved probes enter the trust report, so p1 is counted as unresolved beside it and does
  // not lower its rates.
  EXPECT_EQ(report->trust.report->sample_count, 1u);
  EXPECT_FALSE(report->all_probes_resolved());
  EXPECT_EQ(report->unresolved_probe_ids(), std::vector<std::string>{"p1"});
  EXPECT_FALSE(report->all_expectations_met());
  // Coverage counts the repeated declared anchor once and lists what no probe surfaced.
  EXPECT_EQ(report->coverage.declared_total, 2u);
  EXPECT_EQ(report->coverage.exercised, std::vector<std::string>{"kp-1"});
  EXPECT_EQ(report->coverage.unexercised, std::vector<std::string>{"kp-2"});
  // p1 never resolved, yet its anchor is listed: coverage looks at what retrieval surfaced, not at
  // whether the judges answered.
  EXPECT_EQ(report->coverage.exercised_undeclared, std::vector<std::string>{"kp-x"});
  // One of two distinct declared anchors was surfaced, 1 / 2. The undeclared `kp-x` enters neither
  // side of the ratio.
  EXPECT_EQ(*report->coverage.coverage(), 0.5);
  EXPECT_EQ(report->coverage.is_complete(), false);
  // The first 24 characters are enough to tell the two events apart. The list is compared whole,
  // so p0's failed first attempt, made good by the second, must leave no event here.
  std::vector<std::string> messages;
  for (const auto& e : captured.sink->events) messages.push_back(e.message.substr(0, 24));
  EXPECT_EQ(messages, (std::vector<std::string>{"eval-probe unresolved: j", "eval-coverage incomplete"}));
  EXPECT_EQ(*captured.sink->events[0].field("attempts"), "2");
}

TEST(ProbeHarness, EdgeSetsOfProbesAndUniverses) {
  Rig rig{scripted({})};
  auto empty = run_task(rig.harness(1).run({}, {"kp-1"}));
  ASSERT_TRUE(empty);
  // With no probes the claim holds vacuously, so callers who need evidence must also look at the
  // trust report, which is absent.
  EXPECT_TRUE(empty->all_probes_resolved());
  EXPECT_FALSE(empty->trust.report);
  EXPECT_EQ(empty->coverage.unexercised, std::vector<std::string>{"kp-1"});
  // Every probe unresolved, no universe: coverage unmeasured, trust absent.
  auto none = run_task(rig.harness(1).run({probe("p", {"kp-9"})}, {}));
  ASSERT_TRUE(none);
  EXPECT_EQ(std::get<ProbeUnresolved>(none->outcomes[0].resolution).attempts, 1u);
  EXPECT_FALSE(none->trust.report);
  // Without a declared universe there is nothing to divide by, so the ratio has no value instead
  // of a misleading 0 or 1. Surfaced anchors are still listed as undeclared.
  EXPECT_FALSE(none->coverage.has_basis());
  EXPECT_FALSE(none->coverage.coverage());
  EXPECT_FALSE(none->coverage.is_complete());
  EXPECT_EQ(none->coverage.exercised_undeclared, std::vector<std::string>{"kp-9"});
  // Attempts are retries plus the first try, and the sum saturates: max - 1 gives max, and max
  // stays max where a plain addition would wrap to 0 and leave no attempt at all.
  EXPECT_EQ(attempts_for_retries(0), 1u);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(attempts_for_retries(max), max);
  EXPECT_EQ(attempts_for_retries(max - 1), max);
}

TEST(ProbeHarness, ExpectationVerdictsKeepUndeterminedApartFromNotMet) {
  // Ten passes cover the five metrics of p0 and p1 only, so p2's metric judges run out of replies
  // as well. Its expectation is put to the judge all the same: the two results do not depend on
  // each other.
  Rig rig{scripted(passes(10))};
  // p0 violated, p1 pending (no retry), p2 errs on both attempts.
  auto exp_client = scripted({R"({"verdict":"fail","rationale":"leaked"})", R"({"verdict":"pending"})"});
  auto report = run_task(rig.judged(2, exp_client)
                             .run_with_expectations({probe("p0"), probe("p1"), probe("p2")},
                                                    {expect("p0"), expect("p1"), expect("p2")}, {}));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->outcomes[0].verdict, ExpectationVerdict::NotMet);
  EXPECT_EQ(report->outcomes[0].verdict_rationale, "leaked");
  EXPECT_EQ(report->outcomes[1].verdict, ExpectationVerdict::Undetermined);
  EXPECT_EQ(report->outcomes[2].verdict, ExpectationVerdict::Undetermined);
  EXPECT_EQ(*report->outcomes[2].verdict_rationale,
            "llm judge failed to produce a verdict: llm-judge response contained no JSON object");
  // One call for p0, one for p1 and two for p2. Pending is an answer and is not asked again; only
  // an error uses up another attempt.
  EXPECT_EQ(exp_client->mock()->call_count(), 4u);
  // The violation of p0 is enough to decide this as false. Undetermined probes are reported in
  // their own list and never as unmet.
  EXPECT_EQ(report->all_expectations_met(), false);
  EXPECT_EQ(report->unmet_probe_ids(), std::vector<std::string>{"p0"});
  EXPECT_EQ(report->undetermined_expectation_probe_ids(), (std::vector<std::string>{"p1", "p2"}));
}

TEST(ProbeHarness, RunLevelChecksRefuseBeforeAnyJudgeCall) {
  Rig rig{scripted(passes(5))};
  // Refused even with no probes and no expectations, since asking for expectation scoring already
  // requires the judge.
  auto no_judge = run_task(rig.harness(1).run_with_expectations({}, {}, {}));
  ASSERT_FALSE(no_judge);
  EXPECT_TRUE(no_judge.error().to_string().starts_with(
      "probe-expectation scoring failed: expectations were supplied but this harness has no expectation judge"));
  // An empty list is not read as "no expectations": it is a count mismatch, so a probe cannot slip
  // through unscored.
  auto mismatch = run_task(rig.judged(1, scripted({})).run_with_expectations({probe("p")}, {}, {}));
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().to_string().find("expectations length (0) does not match the probe set (1)"),
            std::string::npos);
  auto sessions = run_task(rig.harness(1).run_with_artifact_activation({probe("p")}, {}, {}, nullptr));
  ASSERT_TRUE(sessions);  // no source: no session check
  EXPECT_EQ(rig.metric_client->mock()->call_count(), 5u);
}

// Answers from a table keyed by session id, with the id "broken" standing for a store that fails.
// A session not in the table yields an empty list, because the map's index operator adds an empty
// entry; that is also why looking one up changes the table.
struct TableSource final : ArtifactActivationSource {
  std::map<std::string, std::vector<ArtifactActivation>> rows;
  async::Task<Result<std::vector<ArtifactActivation>, DistillError>> activations(std::string session_id) override {
    if (session_id == "broken")
      co_return std::unexpected(DistillError(DistillError::Kind::ArtifactActivationCaptureFailed, "store down"));
    co_return rows[session_id];
  }
};

TEST(ProbeHarness, CapturesActivationsSortedAndDistinct) {
  Rig rig{scripted({})};  // every probe unresolved: capture is independent of resolution
  auto source = std::make_shared<TableSource>();
  const ArtifactActivation agent{"rule-1", "policy", "agent-7"};
  const ArtifactActivation session{"rule-1", "policy", std::nullopt};
  const ArtifactActivation other{"rule-0", "skill", std::nullopt};
  // Sessions pair with probes by position, s1 with `a` and s2 with `b`. The repeated `agent` must
  // collapse to one, and `session` sorts before it because an empty optional orders before a
  // filled one.
  source->rows["s1"] = {agent, session, agent};
  source->rows["s2"] = {agent, other};
  auto report = run_task(rig.harness(1).run_with_artifact_activation({probe("a"), probe("b")}, {"s1", "s2"}, {}, source));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->outcomes[0].artifact_activations, (std::vector<ArtifactActivation>{session, agent}));
  EXPECT_EQ(report->outcomes[1].artifact_activations, (std::vector<ArtifactActivation>{other, agent}));
  // The union over both probes is sorted and distinct again: `agent` was seen in both sessions and
  // appears once.
  EXPECT_EQ(report->distinct_artifact_activations(), (std::vector<ArtifactActivation>{other, session, agent}));
  // With a source present the session list must match the probes in length, or activations would
  // be credited to the wrong probe.
  auto length = run_task(rig.harness(1).run_with_artifact_activation({probe("a")}, {"s1", "s2"}, {}, source));
  ASSERT_FALSE(length);
  EXPECT_NE(length.error().to_string().find("probe_sessions length (2) does not match the probe set (1)"),
            std::string::npos);
  // A failed capture ends the whole run with its own error kind, whereas a failed judge only
  // leaves its probe unresolved.
  auto broken = run_task(rig.harness(1).run_with_artifact_activation({probe("a")}, {"broken"}, {}, source));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), DistillError::Kind::ArtifactActivationCaptureFailed);
}

TEST(ProbeHarness, AnInterruptEndsTheRetriesOfAFailingJudge) {
  Rig rig{scripted({})};
  int asked = 0;
  // The large budget makes the interrupt the only thing that can end the retries soon. The check
  // counts through a reference, so `asked` has to outlive the harness.
  auto harness = rig.harness(1'000'000).with_interrupt_check([&asked]() -> Result<void, DistillError> {
    if (++asked < 3) return {};
    return std::unexpected(DistillError(DistillError::Kind::LlmJudgeFailed, "interrupted"));
  });
  auto report = run_task(harness.run({probe("p")}, {}));
  ASSERT_FALSE(report);
  // The check runs between attempts, not before the first: fail, ask, fail, ask, fail, ask and
  // stop. That gives three questions and three judge calls. The error it returns ends the run and
  // is not counted as one more failed attempt.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(rig.metric_client->mock()->call_count(), 3u);
}

TEST(ProbeHarness, AnInterruptEndsTheRunBeforeTheNextProbe) {
  Rig rig{scripted({})};
  int asked = 0;
  auto harness = rig.harness(1).with_interrupt_check([&asked]() -> Result<void, DistillError> {
    ++asked;
    return std::unexpected(DistillError(DistillError::Kind::LlmJudgeFailed, "interrupted"));
  });
  // p0 fails its single attempt, which alone would only leave it unresolved; the check before p1
  // is what turns the run into an error, so p1 and p2 are never judged.
  auto report = run_task(harness.run({probe("p0"), probe("p1"), probe("p2")}, {}));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().detail(), "interrupted");
  EXPECT_EQ(asked, 1);  // one attempt per probe: asked only before the second probe
  EXPECT_EQ(rig.metric_client->mock()->call_count(), 1u);
}

}  // namespace
}  // namespace verided::distill::eval
