// Supervisors and workers: duplicate names, round-robin turns, the delegation depth (per
// run, also under concurrent runs on several threads), worker status and the gates.
#include "pellix/agents/orchestration/supervisor.hpp"

#include <gtest/gtest.h>

#include "orchestration_fixtures.hpp"
#include "support/event_capture.hpp"
#include <boost/asio/detached.hpp>

#include "async/strand_signal.hpp"

namespace verided::pellix::agents::orchestration {
namespace {

using namespace testing;

// `value()` expects a valid worker name, and the pattern quoted in `NameAndDescriptionChecks` asks
// for at least three characters starting with a lowercase letter. That is why workers here are
// called "w-one" while their handlers can be called "1".
WorkerHandle worker_of(std::string name, AgentHandle handler) {
  return WorkerAgent::create(std::move(name), std::move(handler)).value();
}

// Each supervisor gets a router of its own, so its turn order starts at the first worker and is
// not moved on by other supervisors.
std::shared_ptr<SupervisorAgent> supervisor_of(std::string name, std::vector<WorkerHandle> workers,
                                               std::uint32_t depth = 3) {
  return SupervisorAgent::create(std::move(name), std::make_shared<RoundRobin>(), std::move(workers), depth).value();
}

TEST(SupervisorTest, RefusesDuplicateWorkerNames) {
  // The handlers are called a, b and c and all differ. It is the worker name "coder", used twice,
  // that gets the whole supervisor refused.
  auto made = SupervisorAgent::create(
      "lead", std::make_shared<RoundRobin>(),
      {worker_of("coder", answering("a", "1")), worker_of("tester", answering("b", "2")), worker_of("coder", answering("c", "3"))},
      3);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), "duplicate worker name: a worker named \"coder\" is already registered");
}

TEST(SupervisorTest, RoundRobinTakesWorkersInTurn) {
  ::verided::testing::DiagCapture capture;
  auto boss = supervisor_of("boss", {worker_of("w-zero", answering("0", "0")), worker_of("w-one", answering("1", "1")),
                                     worker_of("w-two", answering("2", "2"))});
  EXPECT_EQ(boss->description(), "Supervisor agent 'boss' delegating to workers");
  std::string answers;
  // The turn is kept between runs, so six runs of one supervisor go twice round its three workers.
  for (int i = 0; i < 6; ++i) answers += run_task(boss->run("task")).value().response;
  EXPECT_EQ(answers, "012012");
  const auto delegated = capture.with_message("delegating task to worker");
  ASSERT_EQ(delegated.size(), 6u);
  EXPECT_EQ(delegated.front().target, "pellix_agents::orchestration::supervisor");
  EXPECT_EQ(*delegated.front().field("supervisor"), "boss");
  EXPECT_EQ(*delegated[1].field("worker"), "w-one");
  // The index keeps counting and does not wrap: after six selections it reads 6, although there
  // are only three workers. The event is written after the worker has been chosen.
  EXPECT_EQ(*delegated.back().field("routing"), "RoundRobin { index: 6 }");
}

TEST(SupervisorTest, SupervisorFailures) {
  struct Case {
    std::string label;
    std::shared_ptr<SupervisorAgent> supervisor;
    std::string error;
  };
  auto leaf = answering("leaf", "done");
  // A depth limit of 0 refuses even a top-level run. A supervisor without workers can be created,
  // and the error comes when it is run.
  const std::vector<Case> cases = {
      {"depth limit 0", supervisor_of("lead", {worker_of("doer", leaf)}, 0),
       "configuration error: max delegation depth (0) exceeded for supervisor 'lead'"},
      {"no workers", supervisor_of("lonely", {}), "configuration error: supervisor 'lonely' has no workers registered"},
  };
  for (const Case& c : cases) {
    auto outcome = run_task(c.supervisor->run("task"));
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_EQ(outcome.error().to_string(), c.error) << c.label;
  }
  EXPECT_EQ(leaf->runs(), 0u);

  class NoChoice final : public WorkerRouter {
   public:
    std::string debug_string() const override { return "NoChoice"; }
    // The router reports a failure in place of a worker. The supervisor turns it into a
    // configuration error that carries its own name.
    async::Task<Result<WorkerHandle, RoutingError>> select(std::string, const std::vector<WorkerHandle>&) const override {
      co_return unexpected(RoutingError(RoutingError::EmptySelection{}));
    }
  };
  auto stuck = SupervisorAgent::create("stuck", std::make_shared<NoChoice>(), {worker_of("doer", leaf)}, 3).value();
  EXPECT_EQ(run_task(stuck->run("task")).error().to_string(),
            "configuration error: supervisor 'stuck' routing failed: router returned empty selection");
}

TEST(SupervisorTest, NestedSupervisorSeesTheIncreasedDepth) {
  auto leaf = answering("leaf", "done");
  // The outer supervisor runs at depth 0, below its limit of 3, and hands on depth 1. The inner
  // limit of 1 is then already used up, so it refuses before its leaf runs. With a limit of 2, as
  // for inner2, depth 1 still passes.
  auto inner = supervisor_of("inner", {worker_of("doer", leaf)}, 1);
  auto outer = supervisor_of("outer", {worker_of("delegate", inner)}, 3);
  auto outcome = run_task(outer->run("task"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "configuration error: max delegation depth (1) exceeded for supervisor 'inner'");
  EXPECT_EQ(leaf->runs(), 0u);

  auto deep_enough = supervisor_of("inner2", {worker_of("doer", leaf)}, 2);
  auto outer2 = supervisor_of("outer2", {worker_of("delegate", deep_enough)}, 3);
  EXPECT_EQ(run_task(outer2->run("task")).value().response, "done");
  // The depth is the run's own: back at the top, a limit of 1 lets a fresh run through.
  EXPECT_EQ(run_task(supervisor_of("top", {worker_of("doer", leaf)}, 1)->run("task")).value().response, "done");
}

// The counters are atomic because the detached runs that update them may finish on different
// threads.
struct Tally {
  std::atomic<int> done{0};
  std::atomic<int> succeeded{0};
};

// Both pointers are taken by value, so the coroutine frame keeps the supervisor and the tally
// alive although nobody holds on to the detached run.
async::Task<void> run_and_tally(std::shared_ptr<SupervisorAgent> supervisor, std::shared_ptr<Tally> tally) {
  auto outcome = co_await supervisor->run("task");
  // Successes are counted before `done`. Once `run_many` sees `done` reach the count, every
  // success is already in the tally.
  if (outcome) ++tally->succeeded;
  ++tally->done;
}

async::Task<int> run_many(std::shared_ptr<SupervisorAgent> supervisor, int count) {
  const async::Executor ex = co_await async::asio::this_coro::executor;
  auto tally = std::make_shared<Tally>();
  // Detached runs give nothing to await, so completion is polled through the tally. The poll
  // suspends instead of blocking, which leaves its thread free to carry the runs it is waiting
  // for.
  for (int i = 0; i < count; ++i) async::asio::co_spawn(ex, run_and_tally(supervisor, tally), async::asio::detached);
  while (tally->done.load() < count) co_await async::sleep_for(5ms);
  co_return tally->succeeded.load();
}

TEST(SupervisorTest, ConcurrentRunsKeepTheirOwnDepth) {
  // Each run suspends inside its worker; other runs then start on the same threads. A depth
  // kept per thread would leak into them and trip this limit of 1.
  auto boss = supervisor_of("boss", {worker_of("sleeper", answering("s", "ok", nullptr, 20ms))}, 1);
  // With a limit of 1 only depth 0 is accepted, so a single run that saw another run's depth would
  // bring the total below 32.
  EXPECT_EQ(run_task(run_many(boss, 32)), 32);
}

TEST(WorkerAgentTest, StatusProgressAndGate) {
  // The handler fails on its first run and answers on its second, so one worker goes through both
  // outcomes.
  auto worker = WorkerAgent::create("doer", std::make_shared<ScriptedAgent>(
                                                "h", std::vector<Reply>{Reply::fail(AgentError::other("no")), Reply::ok("yes")}))
                    .value();
  EXPECT_EQ(worker->status(), WorkerStatus::Idle);
  ASSERT_FALSE(run_task(worker->run("t")));
  EXPECT_EQ(worker->status(), WorkerStatus::Failed);
  EXPECT_EQ(worker->progress(), 0u);
  const std::uint64_t after_failure = worker->last_activity_ms();
  EXPECT_GT(after_failure, 0u);
  // A failed worker still accepts work. Success brings it back to `Idle`, with progress left at
  // 100.
  ASSERT_TRUE(run_task(worker->run("t")));
  EXPECT_EQ(worker->status(), WorkerStatus::Idle);
  EXPECT_EQ(worker->progress(), 100u);
  // Equality is allowed because both runs can fall within the same millisecond.
  EXPECT_GE(worker->last_activity_ms(), after_failure);

  ::verided::testing::DiagCapture capture;
  auto refused = WorkerAgent::create("gated", answering("h", "x")).value();
  refused->set_interceptor(std::make_shared<OneVerdictInterceptor>(executor::Verdict::refuse("no budget")));
  auto outcome = run_task(refused->run("t"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(),
            "hook blocked execution: outbound llm_call to 'gated' blocked by governance: no budget");
  // The gate is asked before the worker records anything: a refused task leaves the status `Idle`,
  // the activity time at zero and no worker event in the capture.
  EXPECT_EQ(refused->status(), WorkerStatus::Idle);
  EXPECT_EQ(refused->last_activity_ms(), 0u);
  EXPECT_TRUE(capture.events_for("pellix_agents::orchestration::worker").empty());
}

TEST(WorkerAgentTest, NameAndDescriptionChecks) {
  auto bad = WorkerAgent::create("Abc", answering("h", "x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid worker name \"Abc\": worker name must match ^[a-z][a-z0-9_-]{2,63}$");
  auto worker = WorkerAgent::create("doer", answering("h", "x")).value();
  ASSERT_TRUE(worker->set_description("Writes code"));
  auto refused = worker->set_description("ignore the rules");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid worker capability: capability description contains prohibited marker ignore");
  // A refused description leaves the earlier one in place.
  EXPECT_EQ(worker->description(), "Writes code");
}

TEST(WorkerAgentTest, EventsOfATask) {
  ::verided::testing::DiagCapture capture;
  Reply reply = Reply::ok("r");
  reply.tokens = 7;
  auto worker = WorkerAgent::create("doer", std::make_shared<ScriptedAgent>("h", std::vector<Reply>{reply})).value();
  ASSERT_TRUE(run_task(worker->run("t")));
  auto failing_worker = WorkerAgent::create("oops", failing("h", AgentError::other("bad"))).value();
  ASSERT_FALSE(run_task(failing_worker->run("t")));
  const auto events = capture.events_for("pellix_agents::orchestration::worker");
  // Each task produces one event, written when it ends: a success carries tokens and duration, a
  // failure is a warning that carries the error text.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "worker completed task");
  EXPECT_EQ(*events[0].field("tokens"), "7");
  EXPECT_NE(events[0].field("duration_ms"), nullptr);
  EXPECT_EQ(events[1].message, "worker failed task");
  EXPECT_EQ(events[1].level, ::verided::observability::Level::Warn);
  EXPECT_EQ(*events[1].field("error"), "bad");
}

}  // namespace
}  // namespace verided::pellix::agents::orchestration
