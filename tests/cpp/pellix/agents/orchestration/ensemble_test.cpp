// Ensemble and map-reduce agents: the three reducers, construction refusals, chunks per
// map agent, outcome order, failures and escapes inside the map phase, and the gate.
#include "pellix/agents/orchestration/ensemble.hpp"

#include <gtest/gtest.h>

#include "orchestration_fixtures.hpp"

namespace verided::pellix::agents::orchestration {
namespace {

using namespace testing;

// Success member for the reducer tests. Iterations are 4 and prompt tokens equal the total, so a
// reducer that builds a new result (expected: iterations 1, prompt tokens 0) can be told from one
// that hands back a member as it was.
MemberOutcome result_of(std::string response, std::uint64_t tokens = 1, std::uint64_t duration = 2) {
  AgentResult r;
  r.response = std::move(response);
  r.session_id = core::Uuid::new_v4();
  r.total_tokens = tokens;
  r.prompt_tokens = tokens;
  r.duration_ms = duration;
  r.iterations = 4;
  return r;
}
// Failure member; `other` keeps the text unchanged, so tests can compare to_string() with exactly
// what was passed in.
MemberOutcome error_of(std::string text) { return unexpected(AgentError::other(std::move(text))); }

TEST(ReducersTest, VoteConcatenateAndLongest) {
  const MemberOutcome vote = reducers::majority_vote({result_of("yes"), result_of("no"), result_of("yes")});
  ASSERT_TRUE(vote);
  EXPECT_EQ(vote->response, "yes");
  // The vote builds a fresh result instead of returning a winner: iterations is 1, not the
  // members' 4. Totals are summed over all three voters, the losing one included (1+1+1 tokens,
  // 2+2+2 ms), while prompt tokens are not carried over although each member had 1.
  EXPECT_EQ(vote->iterations, 1u);
  EXPECT_EQ(vote->total_tokens, 3u);
  EXPECT_EQ(vote->duration_ms, 6u);
  EXPECT_EQ(vote->prompt_tokens, 0u);
  // One vote each: a tie goes to the answer that came first.
  EXPECT_EQ(reducers::majority_vote({result_of("a"), result_of("b")})->response, "a");

  // The failed entry between the two answers leaves no trace in the text, not even an empty line.
  const MemberOutcome joined = reducers::concatenate({result_of("x"), error_of("skipped"), result_of("y")});
  EXPECT_EQ(joined->response, "x\ny");
  EXPECT_EQ(joined->tool_calls_made, 0u);

  // "longer" and "same!!" both have six characters, so this also fixes the tie rule: the earlier
  // one wins. The 9 tokens and the random session id make the whole-result comparison below fail
  // for a result that was merely rebuilt with the same text.
  const MemberOutcome longer = result_of("longer", 9);
  const MemberOutcome best = reducers::longest_answer({result_of("short"), longer, result_of("same!!")});
  EXPECT_EQ(*best, *longer);  // that member's own counts and session id

  using ReducerFn = MemberOutcome (*)(const std::vector<MemberOutcome>&);
  // All three reducers must agree on what happens when there is no answer to reduce, so the same
  // two checks run on each.
  for (ReducerFn reduce : {ReducerFn(&reducers::majority_vote), ReducerFn(&reducers::concatenate),
                           ReducerFn(&reducers::longest_answer)}) {
    // With failures only, the first error comes through unchanged; an empty list has no error to
    // pass on and gets a configuration error instead.
    EXPECT_EQ(reduce({error_of("first"), error_of("second")}).error().to_string(), "first");
    EXPECT_EQ(reduce({}).error().to_string(), "configuration error: no results to reduce");
  }
  ASSERT_TRUE(reducers::by_name("concat"));
  // The first dereference unwraps the lookup, the second the shared function it holds. "bb"
  // winning over "a" shows that "best_score" goes by answer length.
  EXPECT_EQ((**reducers::by_name("best_score"))({result_of("a"), result_of("bb")})->response, "bb");
  EXPECT_FALSE(reducers::by_name("average"));
}

TEST(EnsembleAgentTest, ConstructionAndVote) {
  auto none = EnsembleAgent::create("panel", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "ensemble agent panel requires at least one member agent");
  // A null reducer is accepted elsewhere in these tests, so the refusal here comes from the empty
  // agent list alone.
  auto no_map = MapReduceAgent::create("splitter", {}, nullptr);
  ASSERT_FALSE(no_map);
  EXPECT_EQ(no_map.error().to_string(), "map-reduce agent splitter requires at least one map agent");

  auto a = answering("a", "yes");
  auto b = answering("b", "no");
  auto c = answering("c", "yes");
  auto panel = EnsembleAgent::create("panel", {a, b, c}).value();
  EXPECT_EQ(panel->description(), "Ensemble agent 'panel' voting across members");
  auto voted = run_task(panel->run("question"));
  ASSERT_TRUE(voted);
  EXPECT_EQ(voted->response, "yes");
  // The outvoted member was asked as well, and got the question unchanged.
  EXPECT_EQ(b->inputs(), std::vector<std::string>{"question"});

  auto interceptor = std::make_shared<OneVerdictInterceptor>(executor::Verdict::refuse("closed"));
  // Set only after a successful run, so the same panel shows both sides of the gate. The refusal
  // names the panel and not a member.
  panel->set_interceptor(interceptor);
  auto refused = run_task(panel->run("question"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "hook blocked execution: outbound llm_call to 'panel' blocked by governance: closed");
  // Still the one run from the first question: the gate is asked before any member starts.
  EXPECT_EQ(a->runs(), 1u);
}

// Answers `text` cut by the length limit.
class CutAgent final : public OrchestrationAgent {
 public:
  std::string_view name() const override { return "cut"; }
  std::string_view description() const override { return "answers a cut text"; }
  // A success as far as the Result goes; only finish_reason tells that the text is incomplete, so
  // it is lost if a reduction looks at success alone.
  async::Task<Result<AgentResult, AgentError>> run(std::string) const override {
    AgentResult result;
    result.response = "The secret recipe is";
    result.finish_reason = llm::FinishReason::MaxIterations;
    co_return result;
  }
};

// A reduction that took a member's cut answer is cut too; a failed member makes it partial.
TEST(MapReduceAgentTest, AReductionOverACutAnswerIsCut) {
  auto cut = std::make_shared<CutAgent>();
  // The null reducer leaves the choice to the agent's default. The agent is a temporary that lives
  // until the end of this full expression, which is long enough because run_task finishes the run
  // inside it.
  auto joined = run_task(MapReduceAgent::create("mr", {answering("a", "x"), cut}, nullptr).value()->run("q"));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->finish_reason, llm::FinishReason::MaxIterations);
  // Here both marks apply, a cut answer and a failed member, and Partial is the one that must win.
  auto lenient = MapReduceAgent::create("mr", {cut, failing("b", AgentError::other("down"))}, nullptr).value();
  lenient->set_fail_fast(false);
  auto partial = run_task(lenient->run("q"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->finish_reason, llm::FinishReason::Partial);
}

// Keeps the outcome list it is given and answers concatenation.
struct CapturingReducer {
  // Shared, because the reducer holds its own reference to the list: the agent may keep the
  // reducer without depending on this struct's lifetime.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  Reducer reducer() const {
    auto out = seen;
    return std::make_shared<const std::function<MemberOutcome(const std::vector<MemberOutcome>&)>>(
        [out](const std::vector<MemberOutcome>& outcomes) {
          // Failures get an "error: " prefix, so one list of strings shows the position and the
          // kind of each outcome.
          for (const auto& o : outcomes) out->push_back(o ? o->response : "error: " + o.error().to_string());
          return reducers::concatenate(outcomes);
        });
  }
};

TEST(MapReduceAgentTest, OutcomesInWorkerOrderWhateverTheyFinishIn) {
  for (const bool parallel : {true, false}) {
    CapturingReducer capture;
    // In parallel the finishing order is the reverse of the declared one: third at once, second
    // after 5 ms, first after 60 ms. A list built as results arrive would therefore fail the check
    // on `seen`.
    auto first = answering("first", "1", nullptr, 60ms);
    auto second = failing("second", AgentError::other("second broke"), 5ms);
    auto third = ScriptedAgent::echo("third");
    auto agent = MapReduceAgent::create("mr", {first, second, third}, capture.reducer()).value();
    agent->set_parallel(parallel);
    // Off, since otherwise the second worker's failure would be the run's error and there would be
    // no outcome to inspect.
    agent->set_fail_fast(false);
    EXPECT_EQ(agent->description(), "MapReduce agent 'mr' mapping across workers");
    auto outcome = run_task(agent->run("whole"));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // The failure keeps its slot between the two answers. "third:whole" shows that without a
    // splitter a worker gets the entire input.
    EXPECT_EQ(*capture.seen, (std::vector<std::string>{"1", "error: second broke", "third:whole"})) << parallel;
    EXPECT_EQ(outcome->response, "1\nthird:whole");
    // The reduction over two of three parts says so.
    EXPECT_EQ(outcome->finish_reason, llm::FinishReason::Partial);
    ASSERT_TRUE(outcome->members);
    // Three members, two of which answered, then the failures: zero-based position 1, the agent's
    // name and its error text.
    EXPECT_EQ(*outcome->members, (MemberTally{3, 2, {{1, "second", "second broke"}}}));
  }
}

// By default a member's failure is the run's error, in both modes, for both agents; the
// members after it in order are not run.
TEST(EnsembleAgentTest, AFailedMemberIsTheRunsErrorUnlessTheRunGoesOn) {
  for (const bool parallel : {true, false}) {
    // The 20 ms delay lets the failure arrive before this answer in parallel mode; in sequence
    // this member answers first. The error must be the same either way.
    auto ok = answering("ok", "approve", nullptr, 20ms);
    auto broke = failing("broke", AgentError::other("member broke"));
    auto later = answering("later", "approve");
    auto panel = EnsembleAgent::create("panel", {ok, broke, later}).value();
    panel->set_parallel(parallel);
    auto failed = run_task(panel->run("q"));
    ASSERT_FALSE(failed) << parallel;
    EXPECT_EQ(failed.error().to_string(), "member broke");
    // Checked in sequence only: in parallel the later member may already have started when the
    // failure arrives.
    if (!parallel) EXPECT_EQ(later->runs(), 0u);

    // The agents are reused across runs. A scripted agent repeats its last reply, so only its run
    // count changes.
    auto mapper = MapReduceAgent::create("mr", {ok, broke}, nullptr).value();
    mapper->set_parallel(parallel);
    auto mapped = run_task(mapper->run("q"));
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().to_string(), "member broke");

    // Going on: the vote of the survivors, partial, with the failed member beside it.
    panel->set_fail_fast(false);
    // Same panel, now with `later` taking part: two "approve" votes, and the failure at position 1
    // is recorded instead of returned.
    auto voted = run_task(panel->run("q"));
    ASSERT_TRUE(voted) << voted.error().to_string();
    EXPECT_EQ(voted->response, "approve");
    EXPECT_EQ(voted->finish_reason, llm::FinishReason::Partial);
    EXPECT_EQ(*voted->members, (MemberTally{3, 2, {{1, "broke", "member broke"}}}));
  }
  // Every member answering: a whole vote, "stop", nothing failed.
  auto whole = EnsembleAgent::create("panel", {answering("a", "x"), answering("b", "x")}).value();
  // Allowing failures must not by itself mark a result as partial; only an actual failure does.
  whole->set_fail_fast(false);
  auto voted = run_task(whole->run("q"));
  ASSERT_TRUE(voted);
  EXPECT_EQ(voted->finish_reason, llm::FinishReason::Stop);
  EXPECT_EQ(*voted->members, (MemberTally{2, 2, {}}));
  // Every member failing: the first failure, either way.
  auto none = EnsembleAgent::create("panel", {failing("a", AgentError::other("first")),
                                              failing("b", AgentError::other("second"))})
                  .value();
  // In sequence, so "first" is the first failure both in member order and in time.
  none->set_parallel(false);
  none->set_fail_fast(false);
  EXPECT_EQ(run_task(none->run("q")).error().to_string(), "first");
}

TEST(MapReduceAgentTest, SplitterChunksArePaddedOrCut) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> expected;
  };
  // Three agents for each row. Of five chunks the last two, "s" and "t", are dropped; with one
  // chunk the agents left over still run, on empty input, which their echo shows as a bare "b:"
  // and "c:".
  const std::vector<Case> cases = {
      {{"p", "q", "r", "s", "t"}, {"a:p", "b:q", "c:r"}},
      {{"only"}, {"a:only", "b:", "c:"}},
  };
  for (const Case& c : cases) {
    CapturingReducer capture;
    auto agent = MapReduceAgent::create("mr", {ScriptedAgent::echo("a"), ScriptedAgent::echo("b"), ScriptedAgent::echo("c")},
                                        capture.reducer())
                     .value();
    // The splitter captures its own copy of the chunks, and ignores the input it is called with.
    const auto chunks = c.chunks;
    agent->set_splitter(std::make_shared<const dx::MapSplitter>([chunks](std::string_view) { return chunks; }));
    ASSERT_TRUE(run_task(agent->run("input")));
    EXPECT_EQ(*capture.seen, c.expected);
  }
}

TEST(MapReduceAgentTest, EscapedMapTaskIsAToolExecutionErrorEntry) {
  Reply explode = Reply::ok("never");
  // The scripted agent checks this flag before its text, so "never" is not returned and the
  // exception leaves the agent's coroutine.
  explode.throws = true;
  CapturingReducer capture;
  auto agent = MapReduceAgent::create(
                   "mr", {answering("fine", "ok"), std::make_shared<ScriptedAgent>("boom", std::vector<Reply>{explode})},
                   capture.reducer())
                   .value();
  // Off, so that the converted exception reaches the reducer as an entry and the other agent's
  // "ok" still makes the run a success.
  agent->set_fail_fast(false);
  auto outcome = run_task(agent->run("input"));
  ASSERT_TRUE(outcome);
  // The exception becomes an ordinary failed outcome in its agent's slot, with the exception's own
  // message at the end.
  EXPECT_EQ(*capture.seen,
            (std::vector<std::string>{"ok", "error: tool execution error: map task panicked: agent exploded"}));
}

}  // namespace
}  // namespace verided::pellix::agents::orchestration
