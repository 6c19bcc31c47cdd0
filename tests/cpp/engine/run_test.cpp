#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/permit_semaphore.hpp"
#include "support/engine_fixture.hpp"
#include "observability/diag.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::engine::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::shared_ptr<const workflow::Workflow> wide_level(const workflow::NodeRegistry& reg, int width, int ms) {
  workflow::WorkflowBuilder b;
  for (int i = 0; i < width; ++i) b.add_node("Sleep", fmt::format("s{}", i), ms_config(ms));
  return build(std::move(b), reg);
}

// "Held" nodes wait until the gate opens (or their run is cancelled): a run that is still
// going for as long as a test needs it, with no clock involved.
std::atomic<bool> g_gate_open{false};

void register_held(workflow::NodeRegistry& reg) {
  (void)reg.register_factory(std::make_unique<FnFactory>(
      "Held", std::vector<workflow::ParamDef>{},
      [](const core::ValueMap&, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        count_execution(ctx.node_id.view());
        while (!g_gate_open.load() && !ctx.is_cancelled())
          co_await async::sleep_for(std::chrono::milliseconds(1));
        co_return inputs;
      }));
}

std::shared_ptr<const workflow::Workflow> held_run(const workflow::NodeRegistry& reg) {
  workflow::WorkflowBuilder b;
  b.add_node("Held", "held", {});
  return build(std::move(b), reg);
}

// ---- concurrency and time limits ----

// Each node of the level waits until `of` of them are in flight at once (or all have started),
// so the peak shows how many the permits let run together.
TEST_F(EngineTest, LevelNodesRunConcurrentlyUpToThePermits) {
  static std::atomic<int> inside{0}, entered{0}, peak{0};
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "Peak", std::vector<workflow::ParamDef>{},
      [](const core::ValueMap& config, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        const int now = ++inside;
        ++entered;
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        while (inside.load() < int_of(config, "of") && entered.load() < 100 && !ctx.is_cancelled())
          co_await async::sleep_for(std::chrono::milliseconds(1));
        --inside;
        co_return inputs;
      }));
  for (std::size_t permits : {128u, 100u, 25u}) {
    const auto together = static_cast<std::int64_t>(std::min<std::size_t>(permits, 100));
    workflow::WorkflowBuilder b;
    for (int i = 0; i < 100; ++i)
      b.add_node("Peak", fmt::format("p{}", i), core::ValueMap{{"of", core::Value(together)}});
    RuntimeConfig cfg = config();
    cfg.max_concurrent_nodes = permits;
    inside = entered = peak = 0;
    auto r = runtime(cfg)->run(build(std::move(b), *registry_), {}, ExecuteOpts{std::nullopt, 60s});
    ASSERT_TRUE(r.has_value()) << "permits " << permits << ": " << r.error().message();
    EXPECT_EQ(r->metadata.nodes_executed, 100u);
    EXPECT_EQ(peak.load(), together) << "permits " << permits;
  }
}

// Bodies that finish at once, that resume through a handler run in place, that yield to
// the scheduler or wait on a timer, side by side in one level and one after another in a
// chain: every one is recorded once with its own outputs.
TEST_F(EngineTest, BodiesThatSuspendAndBodiesThatDoNotMixInALevel) {
  namespace asio = boost::asio;
  using Kind = std::int64_t;
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "Mixed", std::vector<workflow::ParamDef>{}, [](const core::ValueMap& config, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        count_execution(ctx.node_id.view());
        auto ex = co_await asio::this_coro::executor;
        switch (int_of(config, "kind")) {
          case 1: co_await asio::dispatch(ex, asio::use_awaitable); break;
          case 2: co_await asio::post(ex, asio::use_awaitable); break;
          case 3: co_await async::sleep_for(std::chrono::milliseconds(2)); break;
          default: break;
        }
        inputs.insert("seen", core::Value(ctx.node_id.str()));
        co_return inputs;
      }));
  for (bool chain : {false, true}) {
    reset_executions();
    workflow::WorkflowBuilder b;
    constexpr int kNodes = 40;
    for (int i = 0; i < kNodes; ++i) b.add_node("Mixed", fmt::format("m{}", i), core::ValueMap{{"kind", core::Value(Kind{i % 4})}});
    if (chain) {
      for (int i = 0; i + 1 < kNodes; ++i) b.connect(fmt::format("m{}", i), "x", fmt::format("m{}", i + 1), "x");
    }
    auto r = runtime(config())->run(build(std::move(b), *registry_), core::ValueMap{{"x", core::Value(Kind{7})}});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->metadata.nodes_executed, static_cast<std::size_t>(kNodes));
    EXPECT_EQ(r->metadata.node_durations.size(), static_cast<std::size_t>(kNodes));
    for (int i = 0; i < kNodes; ++i) {
      const std::string id = fmt::format("m{}", i);
      EXPECT_EQ(executions(id), 1) << id;
      ASSERT_TRUE(r->results.contains(id)) << id;
      EXPECT_EQ(r->results.at(id).to_text(), fmt::format(R"({{"kind": {}, "seen": "{}", "x": 7}})", i % 4, id)) << id;
    }
  }
}

// Under a node permit limit, the bodies of a level that finish at once and those that wait
// never outnumber the permits, and every permit is given back: a level whose bodies each
// wait for all of them to have started, as many as there are permits, still meets.
TEST_F(EngineTest, QuickAndWaitingBodiesOfALevelStayWithinThePermitsAndGiveThemBack) {
  namespace asio = boost::asio;
  static std::atomic<int> running{0}, most{0}, met{0};
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "Counted", std::vector<workflow::ParamDef>{}, [](const core::ValueMap& config, core::ValueMap inputs, workflow::ExecutionContext) -> async::Task<workflow::NodeResult> {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        if (int_of(config, "kind") == 1) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (int_of(config, "kind") == 2) co_await async::sleep_for(std::chrono::milliseconds(1));
        --running;
        co_return inputs;
      }));
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "Meet", std::vector<workflow::ParamDef>{}, [](const core::ValueMap& config, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        ++met;
        while (met.load() < int_of(config, "of") && !ctx.is_cancelled()) co_await async::sleep_for(std::chrono::milliseconds(1));
        co_return inputs;
      }));
  for (std::size_t permits : {1u, 2u, 3u}) {
    RuntimeConfig cfg = config();
    cfg.max_concurrent_nodes = permits;
    auto rt = runtime(cfg);
    running = 0;
    most = 0;
    workflow::WorkflowBuilder level;
    for (int i = 0; i < 60; ++i) level.add_node("Counted", fmt::format("c{}", i), core::ValueMap{{"kind", core::Value(std::int64_t{i == 1 ? 1 : i == 3 ? 2 : 0})}});
    auto r = rt->run(build(std::move(level), *registry_), {});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->metadata.nodes_executed, 60u);
    EXPECT_LE(most.load(), static_cast<int>(permits)) << permits;

    met = 0;
    workflow::WorkflowBuilder meeting;
    for (std::size_t i = 0; i < permits; ++i) {
      meeting.add_node("Meet", fmt::format("m{}", i), core::ValueMap{{"of", core::Value(static_cast<std::int64_t>(permits))}});
    }
    auto m = rt->run(build(std::move(meeting), *registry_), {}, ExecuteOpts{std::nullopt, 5s});
    EXPECT_TRUE(m.has_value()) << permits << ": " << m.error().message();
  }
}

// An exception that escapes a node body is no node failure: it unwinds through the run to the
// caller, and the run leaves the active-run table all the same.
TEST_F(EngineTest, ExceptionFromABodyUnwindsThroughTheRun) {
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "Throw", std::vector<workflow::ParamDef>{}, [](const core::ValueMap& config, core::ValueMap, workflow::ExecutionContext) -> async::Task<workflow::NodeResult> {
        if (int_of(config, "ms") > 0) co_await async::sleep_for(std::chrono::milliseconds(int_of(config, "ms")));
        throw std::runtime_error("body exploded");
      }));
  for (std::int64_t ms : {0, 5}) {
    workflow::WorkflowBuilder b;
    b.add_node("Throw", "t", ms_config(ms));
    b.add_node("Sleep", "s", ms_config(1));
    auto rt = runtime(config());
    EXPECT_THROW((void)rt->run(build(std::move(b), *registry_), {}), std::runtime_error) << ms;
    EXPECT_EQ(rt->active_run_count(), 0u) << ms;
  }
}

TEST_F(EngineTest, HardTimeLimitEndsARunWithNodesStillSleeping) {
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "fast", ms_config(1));
  b.add_node("Sleep", "slow1", ms_config(3000));
  b.add_node("Sleep", "slow2", ms_config(3000));
  b.connect("fast", "x", "slow1", "x");
  auto wf = build(std::move(b), *registry_);
  auto rt = runtime(config());
  auto t0 = Clock::now();
  auto r = rt->run(wf, {}, ExecuteOpts{std::nullopt, 100ms});
  double took = ms_since(t0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "workflow execution timed out after 100ms");
  EXPECT_GE(took, 99);
  // Against the sleeping nodes themselves, not a figure: a run that waited for them outlives them.
  EXPECT_LT(took, 3000) << "the run ended at its limit, not with its sleeping nodes";
  EXPECT_EQ(rt->active_run_count(), 0u);
  EXPECT_EQ(rt->metrics().workflows_failed(), 1u);
  // The abandoned nodes never write into a later run of the same runtime.
  auto again = rt->run(wide_level(*registry_, 1, 0), {});
  EXPECT_TRUE(again.has_value());
}

TEST_F(EngineTest, ConfiguredRunLimitsAndTheirPrecedence) {
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "s", ms_config(300));
  auto wf = build(std::move(b), *registry_);
  {
    RuntimeConfig cfg = config();
    cfg.max_workflow_duration = 1s;
    cfg.workflow_timeout = 100ms;  // max_workflow_duration wins
    EXPECT_TRUE(runtime(cfg)->run(wf, {}).has_value());
  }
  {
    RuntimeConfig cfg = config();
    cfg.max_workflow_duration = 150ms;
    auto r = runtime(cfg)->run(wf, {}, ExecuteOpts{std::nullopt, 10s});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "workflow execution timed out after 150ms");
    r = runtime(cfg)->run(wf, {}, ExecuteOpts{std::nullopt, 120ms});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "workflow execution timed out after 120ms");
  }
}

TEST_F(EngineTest, NodeTimeLimitFailsTheNodeWithTheConfiguredLimit) {
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "slow", ms_config(2000));
  b.add_node("Sleep", "quick", ms_config(1));
  auto wf = build(std::move(b), *registry_);
  RuntimeConfig cfg = config();
  cfg.node_timeout = 1s;
  cfg.node_timeouts["slow"] = 50ms;
  auto r = runtime(cfg)->run(wf, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "node 'slow' failed");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), workflow::NodeError::timeout(50ms).message());
}

// In one level, nodes whose bodies complete at once run around bodies that wait: each node
// runs once, a waiting body still meets its own time limit, and a quick body's failure
// fails the run after the waiting bodies are done.
TEST_F(EngineTest, QuickBodiesAroundWaitingOnesEachRunOnceAndFailAsTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::int64_t>> nodes;  // type, ms
    const char* failed;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a waiting body overruns its limit", {{"Sleep", 0}, {"Sleep", 1}, {"Sleep", 0}, {"Sleep", 2000}, {"Sleep", 0}}, "a3",
       workflow::NodeError::timeout(30ms).message()},
      {"a quick body fails", {{"Sleep", 0}, {"Sleep", 2}, {"Fail", 0}, {"Sleep", 1}, {"Sleep", 0}}, "a2",
       workflow::NodeError::execution_failed("boom").message()},
  };
  for (const Case& c : cases) {
    reset_executions();
    workflow::WorkflowBuilder b;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) b.add_node(c.nodes[i].first, fmt::format("a{}", i), ms_config(c.nodes[i].second));
    RuntimeConfig cfg = config();
    cfg.node_timeouts["a3"] = 30ms;
    auto r = runtime(cfg)->run(build(std::move(b), *registry_), {});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), fmt::format("node '{}' failed", c.failed)) << c.name;
    ASSERT_NE(r.error().source(), nullptr) << c.name;
    EXPECT_EQ(r.error().source()->message(), c.cause) << c.name;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) EXPECT_EQ(executions(fmt::format("a{}", i)), 1) << c.name << " a" << i;
  }
}

// ---- admission ----

TEST_F(EngineTest, AdmissionRefusalsInOrder) {
  workflow::WorkflowBuilder cyc;
  cyc.add_node("Sleep", "a", {});
  cyc.add_node("Sleep", "b", {});
  cyc.connect("a", "x", "b", "x");
  cyc.connect("b", "x", "a", "x");
  cyc.set_enable_cycles(true);
  auto cyclic = build(std::move(cyc), *registry_);
  ASSERT_TRUE(cyclic);

  RuntimeConfig cfg = config();
  cfg.max_nodes_per_workflow = 1;
  auto rt = runtime(cfg);
  auto r = rt->run(cyclic, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "internal runtime error: workflow contains cycles but RuntimeConfig.enable_cycles is false; set "
            "enable_cycles=true in RuntimeConfig to execute cyclic workflows");
  r = rt->run(wide_level(*registry_, 2, 0), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "internal runtime error: workflow has 2 nodes, exceeding the maximum of 1");
  r = rt->run(wide_level(*registry_, 1, 0), {}, ExecuteOpts{std::nullopt, 0ns});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "workflow execution timed out after 0ns");
  EXPECT_EQ(rt->metrics().workflows_started(), 0u) << "refusals count in no metric";

  rt->async_runtime().block_on(rt->shutdown());
  r = rt->run(cyclic, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "internal runtime error: runtime is draining — not accepting new workflow executions");
}

TEST_F(EngineTest, RunPermitWaitIsBoundedByTheRunDeadline) {
  RuntimeConfig cfg = config();
  cfg.max_concurrent_workflows = 1;
  auto rt = runtime(cfg);
  register_held(*registry_);
  g_gate_open = false;
  std::thread first([&] { EXPECT_TRUE(rt->run(held_run(*registry_), {}).has_value()); });
  while (rt->active_run_count() == 0) std::this_thread::sleep_for(1ms);
  auto r = rt->run(wide_level(*registry_, 1, 0), {}, ExecuteOpts{std::nullopt, 50ms});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "workflow execution timed out after 50ms");
  // Without a deadline the next run waits for the permit, and runs once it is given back.
  std::atomic<bool> ran{false};
  std::thread next([&] { ran = rt->run(wide_level(*registry_, 1, 0), {}).has_value(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran.load()) << "the run did not wait for the permit";
  g_gate_open = true;
  first.join();
  next.join();
  EXPECT_TRUE(ran.load());
}

TEST_F(EngineTest, ARunOnItsCallersPermitWaitsForNoPermitOfTheRuntime) {
  RuntimeConfig cfg = config();
  cfg.max_concurrent_workflows = 1;
  cfg.max_concurrent_nodes = 1;
  auto rt = runtime(cfg);
  register_held(*registry_);
  g_gate_open = false;
  std::thread holder([&] { EXPECT_TRUE(rt->run(held_run(*registry_), {}).has_value()); });
  while (rt->active_run_count() == 0) std::this_thread::sleep_for(1ms);
  // Both permits are held: a nested run of the holder's node runs on that node's permit,
  // its two nodes one after the other, while the holder still holds both.
  ExecuteOpts nested;
  nested.on_callers_permit = true;
  auto t0 = Clock::now();
  auto r = rt->run(wide_level(*registry_, 2, 20), {}, nested);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_GE(ms_since(t0), 40);
  EXPECT_EQ(executions("held"), 1);
  EXPECT_EQ(rt->active_run_count(), 1u) << "the holder's run ended before the nested one";
  g_gate_open = true;
  holder.join();
}

TEST_F(EngineTest, RunAdmittedWhileWaitingForAPermitIsRefusedOnceDraining) {
  RuntimeConfig cfg = config();
  cfg.max_concurrent_workflows = 1;
  auto rt = runtime(cfg);
  auto slow = wide_level(*registry_, 1, 200);
  std::thread first([&] { EXPECT_TRUE(rt->run(slow, {}).has_value()); });
  while (rt->active_run_count() == 0) std::this_thread::sleep_for(1ms);
  std::optional<RunResult> waiting;
  std::thread second([&] { waiting = rt->run(slow, {}); });
  std::this_thread::sleep_for(30ms);
  rt->async_runtime().block_on(rt->shutdown());
  first.join();
  second.join();
  ASSERT_TRUE(waiting && !waiting->has_value());
  EXPECT_EQ(waiting->error().message(),
            "internal runtime error: runtime is draining — not accepting new workflow executions");
}

// ---- cancellation, drain and hold ----

TEST_F(EngineTest, CancelAndDrainEndRunsWithTheirCause) {
  auto slow = wide_level(*registry_, 3, 5000);
  auto rt = runtime(config());
  std::optional<RunResult> result;
  std::thread t([&] { result = rt->run(slow, {}); });
  while (rt->active_run_count() == 0) std::this_thread::sleep_for(1ms);
  // Find the run id through a second runtime-wide operation: cancel every active run.
  auto t0 = Clock::now();
  DrainReport report = rt->async_runtime().block_on(rt->shutdown(20ms));
  t.join();
  // Against the nodes' own 5 s sleep: a drain that waited for them outlives it.
  EXPECT_LT(ms_since(t0), 5000) << "the drain did not wait out the sleeping nodes";
  EXPECT_EQ(report.cancelled_runs, 1u);
  ASSERT_TRUE(result && !result->has_value());
  EXPECT_EQ(result->error().message(), "workflow execution was cancelled: runtime drain timeout expired");
  EXPECT_EQ(terminal_outcome(result->error()), TerminalOutcome::CancelledByDrain);
}

class CaptureRunIds : public observability::Sink {
 public:
  void record(const observability::Event& e) override {
    if (auto* id = e.field("run_id")) {
      std::lock_guard lock(mu);
      last = *id;
    }
  }
  std::string get() {
    std::lock_guard lock(mu);
    return last;
  }
  std::mutex mu;
  std::string last;
};

TEST_F(EngineTest, CancelByRequestAndHoldRelease) {
  auto sink = std::make_shared<CaptureRunIds>();
  observability::add_sink(sink);
  RuntimeConfig cfg = config();
  cfg.debug = true;
  auto rt = runtime(cfg);

  // Hold before the second level: the run waits there until released.
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "a", ms_config(30));
  b.add_node("Sleep", "b", ms_config(0));
  b.connect("a", "x", "b", "x");
  auto chain = build(std::move(b), *registry_);
  std::optional<RunResult> held;
  std::thread t([&] { held = rt->run(chain, core::ValueMap{}); });
  while (sink->get().empty()) std::this_thread::sleep_for(1ms);
  std::string run_id = sink->get();
  ASSERT_TRUE(rt->hold(run_id));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rt->is_active(run_id));
  EXPECT_EQ(executions("b"), 0);
  ASSERT_TRUE(rt->release(run_id));
  t.join();
  ASSERT_TRUE(held && held->has_value());
  EXPECT_EQ(executions("b"), 1);

  // A run cancelled while it is held ends at once as cancelled.
  {
    std::lock_guard lock(sink->mu);
    sink->last.clear();
  }
  std::optional<RunResult> held_then_cancelled;
  std::thread th([&] { held_then_cancelled = rt->run(chain, core::ValueMap{}); });
  while (sink->get().empty()) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(rt->hold(sink->get()));
  std::this_thread::sleep_for(60ms);
  ASSERT_TRUE(rt->cancel(sink->get()));
  th.join();
  ASSERT_TRUE(held_then_cancelled && !held_then_cancelled->has_value());
  EXPECT_EQ(held_then_cancelled->error().message(), "workflow execution was cancelled");
  EXPECT_EQ(executions("b"), 1);

  // Cancel by request while nodes sleep.
  {
    std::lock_guard lock(sink->mu);
    sink->last.clear();
  }
  std::optional<RunResult> cancelled;
  std::thread t2([&] { cancelled = rt->run(wide_level(*registry_, 2, 5000), {}); });
  while (sink->get().empty()) std::this_thread::sleep_for(1ms);
  auto t0 = Clock::now();
  ASSERT_TRUE(rt->cancel(sink->get()));
  t2.join();
  EXPECT_LT(ms_since(t0), 5000) << "the cancelled run did not wait out its sleeping nodes";
  ASSERT_TRUE(cancelled && !cancelled->has_value());
  EXPECT_EQ(cancelled->error().message(), "workflow execution was cancelled");
  EXPECT_FALSE(rt->cancel("no-such-run"));
  observability::remove_sink(sink.get());
}

}  // namespace
}  // namespace verided::engine::testing
