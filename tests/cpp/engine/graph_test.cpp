/*
 * Runs small workflows through the runtime and checks which nodes ran, what they produced and
 * which error ended the run. Most tests build a graph, run it with chosen inputs, then compare
 * results, skip reasons, execution counts or metrics. The cases move from gates and input
 * gathering through node failures and cycles to many runs sharing one workflow. The last ones nest
 * a workflow inside a node, whose definition is plain JSON resolved against a registry given to
 * the node's factory, and also execute that node directly with a hand-made context.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "engine/nested_runs.hpp"
#include "workflow/node_registry.hpp"
#include "nodes/system/subworkflow.hpp"
#include "support/engine_fixture.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::engine::testing {
namespace {

using namespace std::chrono_literals;

// Null means either that the node left no result or that its result lacks the key. The pointer
// refers into r, so r must outlive it.
const core::Value* output(const ExecutionResult& r, std::string_view node, std::string_view key) {
  auto it = r.results.find(node);
  return it == r.results.end() ? nullptr : it->second.find(key);
}

// ---- gates and skip propagation ----

TEST_F(EngineTest, GatesDecideAndSkipsPropagate) {
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "src", {});
  b.add_node("Sleep", "yes", {});
  b.add_node("Sleep", "no", {});
  b.add_node("Sleep", "after_no", {});
  b.add_node("Sleep", "both", {});
  // With the run input x=1, src passes 1 on: this gate opens, and the one for "no", which wants 2,
  // closes.
  b.connect_when("src", "x", "yes", "x", workflow::GatePredicate::equals("x", core::Value(std::int64_t{1})));
  b.connect_when("src", "x", "no", "x", workflow::GatePredicate::equals("x", core::Value(std::int64_t{2})));
  b.connect("no", "x", "after_no", "x");
  // "both" has one route through the skipped node and one through the live one, feeding different
  // inputs, so the test can tell which of them delivered.
  b.connect("no", "x", "both", "x");
  b.connect("yes", "x", "both", "y");
  // A gate node placed by hand with no predicate has nothing to decide. It is reported as inert
  // and is expected to hand x through.
  b.add_node("GateNode", "inert", {});
  b.connect("src", "x", "inert", "x");
  auto wf = build(std::move(b), *registry_);
  auto r = runtime(config())->run(wf, core::ValueMap{{"x", core::Value(std::int64_t{1})}});
  ASSERT_TRUE(r.has_value()) << r.error().message();

  // The id given to the gate behind connect_when is built from source node, output, target node
  // and input, here src, x, no and x.
  const std::string closed = "__gate__src__x__no__x";
  EXPECT_EQ(r->skipped.at(closed), SkipReason::gate_closed());
  // Each reason names the nearest cause, not the first one: "no" points at the gate, and
  // "after_no" points at "no".
  EXPECT_EQ(r->skipped.at("no"), SkipReason::transitively_gated(closed));
  EXPECT_EQ(r->skipped.at("after_no"), SkipReason::transitively_gated("no"));
  EXPECT_FALSE(r->skipped.contains("both")) << "one live route keeps a node running";
  ASSERT_NE(output(*r, "both", "y"), nullptr);
  // Input x would have come from the skipped "no", so it is absent, while y arrived from "yes".
  EXPECT_EQ(output(*r, "both", "x"), nullptr);
  ASSERT_NE(output(*r, "yes", "x"), nullptr);
  EXPECT_EQ(r->inert_gates, InertGates::complete({"inert"}));
  ASSERT_NE(output(*r, "inert", "x"), nullptr) << "an inert gate runs as a pass-through";
  // Levels count as executed even when nodes in them were skipped, so the figure equals the
  // workflow's full number of levels.
  EXPECT_EQ(r->metadata.levels_executed, wf->levels().size());
}

TEST_F(EngineTest, UndecidableGateFailsTheRunBeforeTheLevelRuns) {
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "src", {});
  b.add_node("Sleep", "t", {});
  b.add_node("Sleep", "sibling", {});
  b.connect("src", "x", "sibling", "x");
  // The predicate asks for "amount", but src is only given x to pass on. The key is absent, which
  // is an error and not the same as a comparison that turns out false.
  b.connect_when("src", "x", "t", "x", workflow::GatePredicate::equals("amount", core::Value(std::int64_t{1})));
  auto wf = build(std::move(b), *registry_);
  auto r = runtime(config())->run(wf, core::ValueMap{{"x", core::Value(std::int64_t{1})}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "node '__gate__src__x__t__x' has a gate whose predicate could not be evaluated: InputAbsent { key: "
            "\"amount\" }");
}

// ---- input gathering ----

TEST_F(EngineTest, InputGatheringPrecedence) {
  workflow::WorkflowBuilder b;
  // The run input also supplies k, so it must override "config", while z exists only in the
  // configuration and must survive.
  b.add_node("Sleep", "root", core::ValueMap{{"k", "config"}, {"z", core::Value(std::int64_t{1})}});
  b.add_node("Sleep", "a", core::ValueMap{{"v", "A"}});
  b.add_node("Sleep", "bb", core::ValueMap{{"v", "B"}});
  // Here "in" is both configured and fed by an upstream node, and the upstream value wins; "keep"
  // is not fed and falls back to the configuration.
  b.add_node("Sleep", "n", core::ValueMap{{"in", "config"}, {"keep", "mine"}});
  b.connect("a", "v", "n", "in");   // declared first: its value stays
  b.connect("bb", "v", "n", "in");
  auto wf = build(std::move(b), *registry_);
  auto r = runtime(config())->run(wf, core::ValueMap{{"k", "input"}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(output(*r, "root", "k")->to_text(), "\"input\"");
  EXPECT_EQ(output(*r, "root", "z")->as_integer(), 1);
  EXPECT_EQ(output(*r, "n", "in")->to_text(), "\"A\"");
  EXPECT_EQ(output(*r, "n", "keep")->to_text(), "\"mine\"");
  EXPECT_EQ(output(*r, "n", "k"), nullptr) << "a connected node receives no workflow input";
}

// The run gets no inputs, so src has no x to hand on and "need" lacks what it requires. The same
// graph is run in both modes, so only the setting can explain the difference.
TEST_F(EngineTest, MissingRequiredInputsSkipOrRunByConditionalExecution) {
  auto make = [&] {
    workflow::WorkflowBuilder b;
    b.add_node("Sleep", "src", {});
    b.add_node("Need", "need", {});
    b.connect("src", "x", "need", "x");
    return build(std::move(b), *registry_);
  };
  auto wf = make();
  auto r = runtime(config())->run(wf, {});
  ASSERT_TRUE(r.has_value());
  // The run still succeeds. Absence from both maps is what sets this skip apart from a gated one,
  // which is listed with its reason.
  EXPECT_FALSE(r->results.contains("need"));
  EXPECT_FALSE(r->skipped.contains("need")) << "a missing-input skip leaves no trace";

  RuntimeConfig cfg = config();
  // In this mode the node runs despite the missing input, so it has an entry in the results.
  cfg.conditional_execution = ConditionalExecution::EvaluateAll;
  r = runtime(cfg)->run(wf, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->results.contains("need"));
}

// ---- node failures ----

TEST_F(EngineTest, FirstFailureInLevelOrderWinsAfterEveryNodeRan) {
  workflow::WorkflowBuilder b;
  // The slower failure is declared first, so completion order and declaration order differ and a
  // runtime reporting the earliest failure to finish could be noticed.
  b.add_node("Fail", "f1", ms_config(60));
  b.add_node("Fail", "f2", ms_config(0));
  b.add_node("Sleep", "ok", ms_config(20));
  b.add_node("Sleep", "next", {});
  b.connect("ok", "x", "next", "x");
  auto wf = build(std::move(b), *registry_);
  auto rt = runtime(config());
  auto r = rt->run(wf, {});
  ASSERT_FALSE(r.has_value());
  // The first failure in the level's order, whichever finished first.
  std::string first;
  // The order within a level is the workflow's own choice, so the expected node is looked up there
  // instead of being assumed to be f1. Only the two failing ids begin with "f".
  for (workflow::NodeIndex n : wf->levels()[0]) {
    if (wf->node_id(n).view().starts_with("f")) {
      first = wf->node_id(n).str();
      break;
    }
  }
  EXPECT_EQ(r.error().message(), fmt::format("node '{}' failed", first));
  // A failure does not stop its siblings: all three nodes of the first level run once, but the
  // level after it is never started.
  EXPECT_EQ(executions("f1") + executions("f2") + executions("ok"), 3);
  EXPECT_EQ(executions("next"), 0);
  EXPECT_EQ(rt->metrics().nodes_failed(), 2u);
  EXPECT_EQ(rt->metrics().nodes_executed(), 1u);
}

TEST_F(EngineTest, UnknownInputsAreRefusedForDeclaringNodesFedOrNot) {
  workflow::WorkflowBuilder b;
  b.add_node("Sleep", "src", {});
  // The stray key comes from the node's own configuration, while its declared input x is properly
  // fed by src. The refusal is therefore about the extra key and not about a missing one.
  b.add_node("Need", "need", core::ValueMap{{"bogus", core::Value(std::int64_t{1})}});
  b.connect("src", "x", "need", "x");
  auto wf = build(std::move(b), *registry_);
  auto rt = runtime(config());
  auto r = rt->run(wf, core::ValueMap{{"x", core::Value(std::int64_t{1})}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "node 'need' failed");
  ASSERT_NE(r.error().source(), nullptr);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the list of names open.
  EXPECT_EQ(r.error().source()->message().rfind("unknown parameter(s) for node 'Need'", 0), 0u)
      << r.error().source()->message();
  EXPECT_EQ(executions("need"), 0);
  EXPECT_EQ(rt->metrics().nodes_failed(), 0u) << "a refusal is not counted as a failure";

  RuntimeConfig cfg = config();
  // The same workflow and inputs pass once the check is off, which shows that the unknown key was
  // the sole obstacle.
  cfg.reject_unknown_inputs = false;
  EXPECT_TRUE(runtime(cfg)->run(wf, core::ValueMap{{"x", core::Value(std::int64_t{1})}}).has_value());

  // A node nothing feeds is refused a key its own configuration misspells; the run's inputs,
  // meant for any first node, are held to the first nodes' names together.
  const core::ValueMap run_inputs{{"x", core::Value(std::int64_t{1})}};
  workflow::WorkflowBuilder alone;
  alone.add_node("Need", "alone", core::ValueMap{{"bogus", core::Value(std::int64_t{1})}});
  // The run input x is a declared name and causes no complaint; only "bogus" appears in the list
  // of the error.
  auto refused = rt->run(build(std::move(alone), *registry_), run_inputs);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().source(), nullptr);
  EXPECT_EQ(refused.error().source()->message().rfind("unknown parameter(s) for node 'Need': [\"bogus\"]", 0), 0u)
      << refused.error().source()->message();
  EXPECT_EQ(executions("alone"), 0);
  workflow::WorkflowBuilder clean;
  clean.add_node("Need", "alone", {});
  auto clean_wf = build(std::move(clean), *registry_);
  EXPECT_TRUE(rt->run(clean_wf, run_inputs).has_value());
  // Now the configuration is empty and the extra key comes from the run. "need" nodes declare only
  // x and no other first node could claim "for_another", so it is refused.
  auto stray = rt->run(clean_wf, core::ValueMap{{"x", core::Value(std::int64_t{1})}, {"for_another", core::Value(2)}});
  ASSERT_FALSE(stray.has_value());
  EXPECT_EQ(stray.error().message(), "node 'alone' failed");
  EXPECT_EQ(stray.error().source()->message(),
            "unknown parameter(s) for node 'Need': [\"for_another\"] (declared: [\"x\"])");
  // A name of the run's own ("__tenant_id__") is no node's, and passes.
  EXPECT_TRUE(rt->run(clean_wf, core::ValueMap{{"__tenant_id__", core::Value("t")}}).has_value());
}

// ---- declared cycles ----

// An empty `group_extra` declares no cycle group: the cycle then runs as an undeclared one.
std::string cycle_json(std::string_view group_extra, std::string_view a_type = "Count",
                       std::string_view a_config = "{\"n\":0}") {
  // The extra text is pasted right after the node_ids array, so it has to begin with a comma, as
  // in ,"max_iterations":3.
  std::string groups =
      group_extra.empty() ? std::string() : fmt::format(R"(,"cycle_groups":[{{"node_ids":["A","B"]{}}}])", group_extra);
  // Doubled braces are literal ones for fmt. Both nodes share the type, but the given
  // configuration goes to A alone; B always starts with an empty one.
  return fmt::format(
      R"({{"version":"1.0","nodes":[{{"type_name":"{}","node_id":"A","config":{}}},{{"type_name":"{}","node_id":"B","config":{{}}}}],)"
      R"("connections":[{{"source_node":"A","source_output":"n","target_node":"B","target_input":"n"}},)"
      R"({{"source_node":"B","source_output":"n","target_node":"A","target_input":"n"}}],"enable_cycles":true{}}})",
      a_type, a_config, a_type, groups);
}

// Each node adds one to n, starting from 0 at A. The first iteration gives A=1 and B=2, the second
// A=3 and B=4, so B ends at twice the number of iterations.
TEST_F(EngineTest, CycleRunsToItsCapOrItsTerminationCondition) {
  RuntimeConfig cfg = config();
  cfg.enable_cycles = true;
  auto rt = runtime(cfg);
  struct Case {
    std::string extra;
    int iterations;
    std::int64_t last_b;
    std::string error;
  };
  // B reaches 2 after the first iteration and 4 after the second, so the condition stops the cycle
  // at two, well short of the cap of ten.
  const std::string holds =
      R"(,"termination":{"kind":"field_compare","args":{"node":"B","path":"n","op":"ge","value":4}})";
  // Five iterations bring B only to 10. With a termination condition declared, reaching the cap
  // without meeting it is an error, whereas a cap on its own is a normal end.
  const std::string never =
      R"(,"termination":{"kind":"field_compare","args":{"node":"B","path":"n","op":"ge","value":1000}})";
  std::vector<Case> cases = {
      {R"(,"max_iterations":3)", 3, 6, ""},
      {"", 1, 2, ""},  // undeclared: a single pass
      {R"(,"max_iterations":10)" + holds, 2, 4, ""},
      {R"(,"max_iterations":5)" + never, 5, 10,
       "cycle 'cycle#0' did not terminate within 5 iteration(s) after 5 performed (the limit declared for this "
       "cycle)"},
  };
  for (const auto& c : cases) {
    // The counters add up across runs, so without the reset each case would include the executions
    // of those before it.
    reset_executions();
    auto wf = build_json(cycle_json(c.extra), *registry_);
    ASSERT_TRUE(wf) << c.extra;
    auto r = rt->run(wf, {});
    // Checked before looking at the outcome, so the failing case also has to have performed all
    // its iterations.
    EXPECT_EQ(executions("A"), c.iterations) << c.extra;
    EXPECT_EQ(executions("B"), c.iterations) << c.extra;
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.extra << ": " << r.error().message();
      EXPECT_EQ(output(*r, "B", "n")->as_integer(), c.last_b) << c.extra;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(EngineTest, CycleIterationBudgetInterruptsASlowIteration) {
  RuntimeConfig cfg = config();
  cfg.enable_cycles = true;
  // The budget of 50000000 nanoseconds is 50 ms, while A sleeps for 3000 ms, so the very first
  // iteration overruns and the error names iteration 0.
  auto wf = build_json(cycle_json(R"(,"max_iterations":3,"max_iteration_duration_nanos":50000000)", "Sleep",
                                  "{\"ms\":3000}"),
                       *registry_);
  ASSERT_TRUE(wf);
  auto t0 = std::chrono::steady_clock::now();
  auto r = runtime(cfg)->run(wf, {});
  // Against the slow iteration itself, not a figure: a run that waited for it outlives it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3000ms) << "the run waited for the slow iteration";
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "cycle 'cycle#0' iteration 0 exceeded its per-iteration limit of 50ms; whether this iteration's work "
            "stopped is UNDETERMINED");
}

// ---- many runs sharing one workflow ----

TEST_F(EngineTest, ThousandConcurrentRunsShareTheNodeInstances) {
  workflow::WorkflowBuilder b;
  b.add_node("Count", "a", {});
  b.add_node("Count", "b", {});
  b.add_node("Sleep", "c", ms_config(1));
  b.connect("a", "n", "b", "n");
  b.connect("b", "n", "c", "n");
  auto wf = build(std::move(b), *registry_);
  auto rt = runtime(config());
  constexpr int kRuns = 1000;
  // Tasks on several threads update both counters, and each task holds pointers to them, so they
  // have to stay in scope while tasks are running.
  std::atomic<int> ok{0}, done{0};
  for (int i = 0; i < kRuns; ++i) {
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame, but
    // captures would live in the temporary lambda, which is gone before the coroutine finishes.
    async_->spawn([](std::shared_ptr<Runtime> rt, std::shared_ptr<const workflow::Workflow> wf, int i, std::atomic<int>* ok,
                     std::atomic<int>* done) -> async::Task<void> {
      core::ValueMap inputs;
      inputs.insert("n", core::Value(std::int64_t{i}));
      auto r = co_await rt->execute(wf, std::move(inputs));
      // The seed goes up by one in a and again in b, and c passes it on: run 10 must end with 12.
      // A value leaking from another run would break the sum for this seed.
      if (r && r->results.at("c").find("n")->as_integer() == i + 2 && r->metadata.nodes_executed == 3) ++*ok;
      // Incremented last, so once done reaches kRuns no task can still add to ok.
      ++*done;
    }(rt, wf, i, &ok, &done));
  }
  // Bounds the wait, so a run that never finishes shows up as a wrong count and not as a hanging
  // test.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (done.load() < kRuns && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(ok.load(), kRuns);
  EXPECT_EQ(rt->metrics().workflows_started(), static_cast<std::uint64_t>(kRuns));
  EXPECT_EQ(rt->metrics().workflows_completed(), static_cast<std::uint64_t>(kRuns));
  // Finished runs must also have left the runtime's list of active ones by the time their results
  // are delivered.
  EXPECT_EQ(rt->active_run_count(), 0u);
}

}  // namespace
}  // namespace verided::engine::testing

namespace verided::engine::testing {
namespace {

// A node that runs a nested workflow returns every inner output under "node.output".
TEST_F(EngineTest, SubworkflowNodeRunsItsNestedWorkflow) {
  auto nested = std::make_shared<workflow::NodeRegistry>();
  (void)nested->register_factory(std::make_unique<FnFactory>(
      "Count", std::vector<workflow::ParamDef>{workflow::ParamDef::make("n", workflow::ParamType::Kind::Integer, false),
                                               workflow::ParamDef::make("x", workflow::ParamType::Kind::Any, false)},
      [](const core::ValueMap&, core::ValueMap inputs, workflow::ExecutionContext) -> async::Task<workflow::NodeResult> {
        // Adds one to n and echoes x, or returns a default value for x when it was not given, so
        // both keys are present in the output.
        co_return core::ValueMap{{"n", core::Value(int_of(inputs, "n") + 1)}, {"x", inputs.contains("x") ? *inputs.find("x") : core::Value()}};
      }));
  (void)nested->register_factory(std::make_unique<FnFactory>(
      "Fail", std::vector<workflow::ParamDef>{}, [](const core::ValueMap&, core::ValueMap, workflow::ExecutionContext) -> async::Task<workflow::NodeResult> {
        co_return unexpected(workflow::NodeError::execution_failed("boom"));
      }));
  (void)registry_->register_factory(std::make_unique<nodes::SubworkflowNodeFactory>(nested));

  // The two inner nodes are not connected, so both are first nodes and each receives the outer
  // inputs n=4 and x=1. That gives n=5 twice, kept apart by the node id in the key.
  const std::string ok_def =
      R"({"version":"1.0","nodes":[{"type_name":"Count","node_id":"a","config":{}},)"
      R"({"type_name":"Count","node_id":"b","config":{}}],"connections":[],"enable_cycles":false})";
  workflow::WorkflowBuilder ok;
  ok.add_node("SubworkflowNode", "sub", core::ValueMap{{"definition", core::Value(ok_def)}});
  auto rt = runtime(config());
  auto result = rt->run(build(std::move(ok), *registry_), core::ValueMap{{"n", core::Value(std::int64_t{4})}, {"x", core::Value(std::int64_t{1})}});
  ASSERT_TRUE(result) << result.error().message();
  const core::ValueMap& out = result->results.at("sub");
  EXPECT_EQ(out.to_text(), R"({"a.n": 5, "a.x": 1, "b.n": 5, "b.x": 1})");

  const std::string failing_def =
      R"({"version":"1.0","nodes":[{"type_name":"Fail","node_id":"f","config":{}}],"connections":[],"enable_cycles":false})";
  workflow::WorkflowBuilder bad;
  bad.add_node("SubworkflowNode", "sub", core::ValueMap{{"definition", core::Value(failing_def)}});
  auto failed = rt->run(build(std::move(bad), *registry_), core::ValueMap{});
  ASSERT_FALSE(failed);
  const auto* node_failed = failed.error().get_if<run_errors::NodeFailed>();
  ASSERT_NE(node_failed, nullptr) << failed.error().message();
  // The inner failure arrives wrapped: the outer run reports a failed node, whose source says the
  // sub-workflow failed. The next check makes sure that this source still carries a cause of its
  // own.
  EXPECT_TRUE(node_failed->source->message().starts_with("node execution failed: sub-workflow execution failed: "))
      << node_failed->source->message();
  EXPECT_NE(node_failed->source->source(), nullptr);
}

// Runs the node on a bare io_context, outside any async runtime.
workflow::NodeResult run_on_bare_executor(const workflow::Node& node, core::ValueMap inputs, workflow::ExecutionContext ctx) {
  // Only the calling thread drives this context, inside run() below, so the references captured by
  // the completion handler remain valid and out needs no lock.
  boost::asio::io_context io;
  std::optional<workflow::NodeResult> out;
  boost::asio::co_spawn(io, node.execute(std::move(inputs), std::move(ctx)), [&](std::exception_ptr e, workflow::NodeResult r) {
    // After an exception, r holds no real outcome. Leaving out empty lets the return statement
    // turn that into an internal error.
    if (!e) out.emplace(std::move(r));
  });
  // Returns when no work is left, which is after the completion handler has run, so out can be
  // read straight afterwards.
  io.run();
  return out ? std::move(*out) : workflow::NodeResult(unexpected(workflow::NodeError::internal("the node threw")));
}

// Executed outside the engine, the node runs its nested workflow through the service its
// context is lent: the engine's works inside an async runtime and outside any (the nested
// run then gets threads of its own); without a service the node fails.
TEST_F(EngineTest, SubworkflowNodeOutsideTheEngineUsesTheServiceItIsLent) {
  nodes::SubworkflowNodeFactory factory(registry_);
  // The node is created straight from the factory with its configuration, without a workflow or
  // runtime around it, so nothing fills in its context on its behalf.
  auto node = factory.create({{"definition", R"({"version":"1.0","nodes":[{"type_name":"Count","node_id":"a","config":{}}],)"
                                             R"("connections":[],"enable_cycles":false})"}});
  ASSERT_TRUE(node) << node.error().message();
  struct Case {
    const char* name;
    bool lent;
    bool bare_executor;
    const char* outcome;
  };
  const Case cases[] = {
      {"no service", false, false,
       "node execution failed: sub-workflow execution failed: the execution context offers no nested-run service"},
      {"inside an async runtime", true, false, R"({"a.n": 5})"},
      {"outside any async runtime", true, true, R"({"a.n": 5})"},
  };
  for (const auto& c : cases) {
    // A context made from two ids carries no nested-run service. Only the cases that set it on the
    // next line can start the inner workflow.
    workflow::ExecutionContext ctx{"run-1", "sub"};
    if (c.lent) ctx.nested_runs = nested_runs();
    core::ValueMap inputs{{"n", core::Value(std::int64_t{4})}};
    // The same node instance serves all cases, with fresh inputs and a fresh context moved in each
    // time; only the executor differs between the two branches.
    workflow::NodeResult out = c.bare_executor ? run_on_bare_executor(**node, std::move(inputs), std::move(ctx))
                                               : async_->block_on((*node)->execute(std::move(inputs), std::move(ctx)));
    // Success and failure are both reduced to text, so one column can hold either. For the working
    // cases n=4 becomes 5 in the inner node a.
    EXPECT_EQ(out ? out->to_text() : out.error().message(), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace verided::engine::testing
