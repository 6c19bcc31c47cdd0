// What a node sees of its run through the execution context: ids, cycle position,
// extensions, inputs, resources, the soft limit, the run's signal cell and the token that
// tells an abandoned body to stop.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/nested_runs.hpp"
#include "infra/stores/history_records.hpp"
#include "nodes/system/subworkflow.hpp"
#include "workflow/resource_registry.hpp"
#include "support/engine_fixture.hpp"

namespace verided::engine::testing {
namespace {

using namespace std::chrono_literals;

// Contexts seen by the "Probe" node, and the latest run id seen by any test node.
struct Seen {
  // Guards contexts and run_id, which node bodies write on the runtime's threads while the test
  // thread reads them. The flag below is atomic instead, so it can be polled without the lock.
  std::mutex mu;
  std::vector<workflow::ExecutionContext> contexts;
  std::string run_id;
  std::atomic<bool> body_saw_cancellation{false};

  void record(const workflow::ExecutionContext& ctx) {
    std::lock_guard lock(mu);
    contexts.push_back(ctx);
    run_id = ctx.run_id.str();
  }
  // Returns a copy taken under the lock. An empty string means no test node has recorded itself
  // since the id was last cleared, which is what the waiting loops in the tests rely on.
  std::string current_run() {
    std::lock_guard lock(mu);
    return run_id;
  }
};

// One instance lives for the whole test process, so what one test or case recorded stays until it
// is cleared explicitly.
Seen& seen() {
  static Seen s;
  return s;
}

// Polls `until` every millisecond for at most two seconds.
async::Task<bool> poll(std::function<bool()> until) {
  // The condition is tested before each sleep, so one that already holds returns without
  // suspending. Running out of rounds is reported as false, not as an error.
  for (int i = 0; i < 2000; ++i) {
    if (until()) co_return true;
    co_await async::sleep_for(1ms);
  }
  co_return false;
}

class ContextTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    {
      std::lock_guard lock(seen().mu);
      seen().contexts.clear();
      seen().run_id.clear();
    }
    seen().body_saw_cancellation = false;
    register_probes(*registry_);
  }

  // Takes the registry as a parameter because the tests that run nested workflows need the same
  // probe nodes in a second registry besides the fixture's.
  static void register_probes(workflow::NodeRegistry& registry) {
    (void)registry.register_factory(std::make_unique<FnFactory>(
        "Probe", std::vector<workflow::ParamDef>{},
        [](const core::ValueMap&, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
          // The context is copied before the inputs are handed back unchanged. That pass-through
          // is what carries a value intact along a chain of probes and round a cycle.
          seen().record(ctx);
          co_return inputs;
        }));
    // Returns once the run's signal cell holds 7, or fails with what check_cancellation says.
    (void)registry.register_factory(std::make_unique<FnFactory>(
        "Poll", std::vector<workflow::ParamDef>{}, [](const core::ValueMap&, core::ValueMap, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
          seen().record(ctx);
          std::optional<workflow::NodeError> error;
          // Named: a std::function converted inside the co_await expression is destroyed
          // twice by g++ 12.
          std::function<bool()> until_signalled = [&] {
            // An error also ends the polling, so poll() returns true for a stop as well as for the
            // signal. The captured error is what tells the two apart afterwards.
            if (auto ok = ctx.check_cancellation(); !ok) error = ok.error();
            return error || ctx.signal.value() == 7;
          };
          auto polling = poll(std::move(until_signalled));
          bool signalled = co_await std::move(polling);
          // Must come before the result is built: after a stop, signalled is true as well, and the
          // node would otherwise report success.
          if (error) co_return unexpected(std::move(*error));
          co_return core::ValueMap{{"signalled", core::Value(signalled)}};
        }));
    // Waits for its own token and notes whether it was told to stop.
    (void)registry.register_factory(std::make_unique<FnFactory>(
        "Linger", std::vector<workflow::ParamDef>{}, [](const core::ValueMap&, core::ValueMap, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
          seen().record(ctx);
          std::function<bool()> until_cancelled = [&] { return ctx.is_cancelled(); };
          auto polling = poll(std::move(until_cancelled));
          // If polling runs out before the token is cancelled, the flag stays false, so a body
          // that merely gave up is not mistaken for one that was told to stop.
          if (co_await std::move(polling)) seen().body_saw_cancellation = true;
          co_return core::ValueMap{};
        }));
  }

  // The node id is fixed as "n"; the tests depend on it when they look up results or expect "node
  // 'n' failed".
  std::shared_ptr<const workflow::Workflow> single(std::string_view type) {
    workflow::WorkflowBuilder b;
    b.add_node(std::string(type), "n", {});
    return build(std::move(b), *registry_);
  }
};

TEST_F(ContextTest, NodesSeeTheirRunCyclePositionExtensionsAndResources) {
  RuntimeConfig cfg = config();
  cfg.enable_cycles = true;
  cfg.debug = true;
  auto rt = runtime(cfg);
  rt->set_extension(TenantId{"tenant-a"});
  // P feeds A once from outside, then A and B feed each other inside the group "loop", capped at
  // two iterations.
  auto wf = build_json(
      R"({"version":"1.0","nodes":[{"type_name":"Probe","node_id":"P","config":{}},)"
      R"({"type_name":"Probe","node_id":"A","config":{}},{"type_name":"Probe","node_id":"B","config":{}}],)"
      R"("connections":[{"source_node":"P","source_output":"k","target_node":"A","target_input":"k"},)"
      R"({"source_node":"A","source_output":"k","target_node":"B","target_input":"k"},)"
      R"({"source_node":"B","source_output":"k","target_node":"A","target_input":"k"}],"enable_cycles":true,)"
      R"("cycle_groups":[{"name":"loop","node_ids":["A","B"],"max_iterations":2}]})",
      *registry_);
  ASSERT_TRUE(wf);
  auto r = rt->run(wf, core::ValueMap{{"k", core::Value(std::int64_t{1})}});
  ASSERT_TRUE(r.has_value()) << r.error().message();

  std::lock_guard lock(seen().mu);
  std::vector<std::string> order;
  for (const auto& ctx : seen().contexts) {
    // Labels a context with its node id, plus the iteration when it ran inside the cycle: P has no
    // cycle and stays "P", while A in the second pass becomes "A1".
    order.push_back(ctx.node_id.str() + (ctx.cycle ? std::to_string(ctx.cycle->iteration) : ""));
    EXPECT_EQ(ctx.run_id.str(), r->run_id);
    // The run input k=1 reaches P, and each probe returns what it received, so the text is the
    // same at each step of both iterations.
    EXPECT_EQ(ctx.inputs().to_text(), R"({"k": 1})");
    ASSERT_NE(ctx.extension<TenantId>(), nullptr);
    EXPECT_EQ(ctx.extension<TenantId>()->value, "tenant-a");
    EXPECT_EQ(ctx.extension<infra::OutputClassification>(), nullptr);
    EXPECT_EQ(ctx.resources, rt->resources());
    EXPECT_EQ(ctx.nested_runs, nested_runs());
    EXPECT_TRUE(ctx.debug);
    EXPECT_FALSE(ctx.soft_limit.has_value());
    EXPECT_TRUE(ctx.check_cancellation().has_value());
    EXPECT_FALSE(ctx.is_cancelled());
    // No signal is sent in this test, so 255 is what the cell reads when nothing has been written
    // to it.
    EXPECT_EQ(ctx.signal.value(), 255);
    if (ctx.cycle) {
      EXPECT_EQ(ctx.cycle->cycle_id, 0u);
      EXPECT_EQ(ctx.cycle->max_iterations, 2u);
      ASSERT_TRUE(ctx.cycle->name.has_value());
      EXPECT_EQ(ctx.cycle->name->str(), "loop");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"P", "A0", "B0", "A1", "B1"}));
}

TEST_F(ContextTest, SoftLimitAndRunSignalReachARunningNode) {
  auto rt = runtime(config());
  auto wf = single("Poll");

  // The soft limit: the node's check reports it and the node fails with it.
  auto soft = rt->run(wf, {}, ExecuteOpts{50ms, std::nullopt});
  ASSERT_FALSE(soft.has_value());
  // The outer message only names the failed node; the limit itself is found in the error the node
  // returned, kept as the source.
  const auto* failed = soft.error().get_if<run_errors::NodeFailed>();
  ASSERT_NE(failed, nullptr) << soft.error().message();
  EXPECT_EQ(failed->source->message(), "workflow soft time-limit exceeded");

  // The signal cell: a byte sent to the active run is what the node reads.
  {
    std::lock_guard lock(seen().mu);
    // The run above left its id here. Without clearing it the wait below would end at once and the
    // signal would go to a run that is already over.
    seen().run_id.clear();
  }
  std::optional<RunResult> signalled;
  // run() blocks until the workflow ends, so it needs its own thread for the signal to arrive
  // meanwhile. The result is read only after join().
  std::thread t([&] { signalled = rt->run(wf, {}); });
  while (seen().current_run().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(rt->signal(seen().current_run(), 7));
  t.join();
  ASSERT_TRUE(signalled && signalled->has_value()) << signalled->error().message();
  EXPECT_EQ(signalled->value().results.at("n").to_text(), R"({"signalled": true})");
  EXPECT_FALSE(rt->signal("no-such-run", 7));
}

TEST_F(ContextTest, AbandonedBodiesAreToldToStop) {
  // Nested workflows are built against a registry of their own: a registry holding a
  // factory that holds the registry would never be released.
  auto nested = std::make_shared<workflow::NodeRegistry>();
  // The nested definition names "Linger", which is looked up in this registry and not in the
  // fixture's.
  register_probes(*nested);
  (void)registry_->register_factory(std::make_unique<nodes::SubworkflowNodeFactory>(nested));
  const std::string lingering =
      R"({"version":"1.0","nodes":[{"type_name":"Linger","node_id":"inner","config":{}}],"connections":[],)"
      R"("enable_cycles":false})";
  struct Case {
    const char* name;
    // The two limits take different routes: this one goes into the runtime's configuration,
    // run_limit into the options of the single call.
    std::optional<Duration> node_timeout;
    std::optional<Duration> run_limit;
    bool cancel_by_request;
    const char* error;
    bool nested = false;
  };
  const Case cases[] = {
      {"node time limit", 30ms, std::nullopt, false, "node 'n' failed"},
      {"run time limit", std::nullopt, 30ms, false, "workflow execution timed out after 30ms"},
      {"cancelled by request", std::nullopt, std::nullopt, true, "workflow execution was cancelled"},
      {"nested run of a timed-out node", 30ms, std::nullopt, false, "node 'n' failed", true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(seen().mu);
      // SetUp runs once per test, not per case. A leftover id would end the wait below too early,
      // and the cancel request would name the previous case's run.
      seen().run_id.clear();
    }
    seen().body_saw_cancellation = false;
    RuntimeConfig cfg = config();
    cfg.node_timeout = c.node_timeout;
    auto rt = runtime(cfg);
    std::optional<RunResult> r;
    std::shared_ptr<const workflow::Workflow> wf = single("Linger");
    // The wrapping node keeps the id "n", so the nested case expects the same message as the plain
    // node time limit. Here the body being watched is the inner node, one run further down.
    if (c.nested) {
      workflow::WorkflowBuilder b;
      b.add_node("SubworkflowNode", "n", core::ValueMap{{"definition", core::Value(lingering)}});
      wf = build(std::move(b), *registry_);
    }
    std::thread t([&] { r = rt->run(wf, {}, ExecuteOpts{std::nullopt, c.run_limit}); });
    while (seen().current_run().empty()) std::this_thread::sleep_for(1ms);
    // Linger records its id before it starts waiting, so once the loop above ends the run is known
    // and its body is under way.
    if (c.cancel_by_request) {
      EXPECT_TRUE(rt->cancel(seen().current_run()));
    }
    t.join();
    ASSERT_TRUE(r && !r->has_value()) << c.name;
    EXPECT_EQ(r->error().message(), c.error) << c.name;
    // The run can end before its abandoned body has looked at the token, so join() alone proves
    // nothing about the flag. The loop leaves as soon as it is set; the large bound only matters
    // on a very slow machine.
    for (int i = 0; i < 60000 && !seen().body_saw_cancellation; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(seen().body_saw_cancellation) << c.name;
  }
}

// A node runs a workflow of its own through the service its context lends it. The nested
// run has a run id of its own; cancelling the node's run cancels it through a drain that
// gives it no time: its body is told to stop and the nested run ends as cancelled.
TEST_F(ContextTest, NestedRunsAreCancelledWithTheRunThatStartedThem) {
  auto nested_registry = std::make_shared<workflow::NodeRegistry>();
  register_probes(*nested_registry);
  workflow::WorkflowBuilder inner;
  inner.add_node("Linger", "inner", {});
  std::shared_ptr<const workflow::Workflow> nested = build(std::move(inner), *nested_registry);
  // A promise can only be moved. Holding it through a shared pointer keeps the lambda below
  // copyable and lets the body fulfil it even after the outer run has ended.
  auto nested_end = std::make_shared<std::promise<std::string>>();
  (void)registry_->register_factory(std::make_unique<FnFactory>(
      "Nest", std::vector<workflow::ParamDef>{},
      [nested, nested_registry, nested_end](const core::ValueMap&, core::ValueMap,
                                            workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        seen().record(ctx);
        // Handing over the node's own token is what ties the nested run to the outer one; the
        // nested run has no other link to the outer cancellation.
        auto run = ctx.nested_runs->run(nested, nested_registry, {}, ctx.cancellation);
        workflow::NestedRunResult result = co_await std::move(run);
        nested_end->set_value(result ? "completed" : result.error().message);
        co_return core::ValueMap{};
      }));
  auto ended = nested_end->get_future();
  auto rt = runtime(config());
  std::optional<RunResult> r;
  std::thread t([&] { r = rt->run(single("Nest"), {}); });
  std::string outer_run;
  std::string inner_run;
  for (int i = 0; i < 2000 && inner_run.empty(); ++i) {
    std::this_thread::sleep_for(1ms);
    std::lock_guard lock(seen().mu);
    // The outer node records itself before it starts the nested run, so index 0 is the outer
    // context and index 1 the inner. The single run_id field would not do, as it keeps only the
    // latest.
    if (seen().contexts.size() == 2) {
      outer_run = seen().contexts[0].run_id.str();
      inner_run = seen().contexts[1].run_id.str();
    }
  }
  ASSERT_FALSE(inner_run.empty());
  EXPECT_NE(inner_run, outer_run);
  EXPECT_FALSE(rt->is_active(inner_run)) << "the nested run is not one of the outer runtime's runs";
  EXPECT_TRUE(rt->cancel(outer_run));
  t.join();
  ASSERT_TRUE(r && !r->has_value());
  EXPECT_EQ(r->error().message(), "workflow execution was cancelled");
  // The outer run may be reported as cancelled while the body of "Nest" is still unwinding. The
  // bounded wait turns a nested run that never ends into a failure, where get() alone would block.
  ASSERT_EQ(ended.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "workflow execution was cancelled: runtime drain timeout expired");
  for (int i = 0; i < 60000 && !seen().body_saw_cancellation; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(seen().body_saw_cancellation);
}

}  // namespace
}  // namespace verided::engine::testing
