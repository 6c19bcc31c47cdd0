/*
 * Runs small workflows through the real runtime with services plugged in, then checks what those
 * services were left holding. A test sets its stores or bus on the runtime before calling run, and
 * afterwards reads them back through wait, which blocks on the fixture's async runtime. The
 * two-node chain is the usual workload, so many expected counts of 2 come from its two nodes on
 * two levels. Tests that look at log output install a capture sink before the run and uninstall it
 * before their assertions on the captured events.
 */
#include <gtest/gtest.h>

#include "events/in_memory_event_bus.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/execution_store.hpp"
#include "infra/stores/history_store.hpp"
#include "infra/stores/idempotency_store.hpp"
#include "engine/terminal_transition.hpp"
#include "support/engine_fixture.hpp"
#include "observability/diag.hpp"
#include "observability/runtime_metrics.hpp"

namespace verided::engine::testing {
namespace {

using namespace std::chrono_literals;

// Output n of a feeds input n of b, which puts the nodes on separate levels and fixes their order.
// The builder is moved because build consumes it.
std::shared_ptr<const workflow::Workflow> chain(const workflow::NodeRegistry& reg) {
  workflow::WorkflowBuilder b;
  b.add_node("Count", "a", {});
  b.add_node("Count", "b", {});
  b.connect("a", "n", "b", "n");
  return build(std::move(b), reg);
}

// Blocks the test thread until the task has finished, so coroutine results can be checked with
// plain assertions. The task is consumed by the call.
template <class T>
T wait(async::Runtime& rt, async::Task<T> task) {
  return rt.block_on(std::move(task));
}

TEST_F(EngineTest, RunRecordsStartAndEndInTheStores) {
  auto rt = runtime(config());
  auto executions = std::make_shared<infra::InMemoryExecutionStore>();
  auto history = std::make_shared<infra::InMemoryHistoryStore>();
  rt->set_execution_store(executions);
  rt->set_history_store(history);
  auto r = rt->run(chain(*registry_), {});
  ASSERT_TRUE(r.has_value()) << r.error().message();

  auto record = wait(*async_, executions->get(r->run_id));
  // The first test rules out a store error and the second a missing record; both must hold before
  // the double dereferences below.
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->status, infra::ExecutionStatus::Completed);
  EXPECT_EQ((*record)->node_count, 2u);
  EXPECT_EQ((*record)->metadata.at(std::string(kTerminalOutcomeKey)), "completed");

  auto run_history = wait(*async_, history->get_history(r->run_id));
  ASSERT_TRUE(run_history && *run_history);
  ASSERT_EQ((*run_history)->nodes.size(), 2u);
  EXPECT_EQ((*run_history)->nodes[0].status, infra::NodeRunStatus::Completed);
  EXPECT_EQ((*run_history)->nodes[1].outputs->find("n")->as_integer(), 2);
}

// Refuses record and get with different texts, so a test can tell which call an error came from.
// The remaining overrides succeed with empty answers.
class FailingExecutionStore final : public infra::ExecutionStore {
 public:
  async::Task<Result<void, infra::StoreError>> record(infra::ExecutionRecord) override {
    co_return unexpected(infra::StoreError::storage("disk full"));
  }
  async::Task<Result<std::optional<infra::ExecutionRecord>, infra::StoreError>> get(std::string) override {
    co_return unexpected(infra::StoreError::storage("unreadable"));
  }
  async::Task<Result<std::vector<infra::ExecutionRecord>, infra::StoreError>> search(infra::ExecutionQuery) override { co_return std::vector<infra::ExecutionRecord>{}; }
  async::Task<Result<std::vector<infra::ExecutionRecord>, infra::StoreError>> list_recent(std::size_t) override { co_return std::vector<infra::ExecutionRecord>{}; }
  async::Task<Result<bool, infra::StoreError>> remove(std::string) override { co_return false; }
};

// Both nodes finish, but the terminal record is refused. The run then returns an error, and that
// error must still carry the results so the caller doesn't lose them.
TEST_F(EngineTest, UnwrittenTerminalRecordCarriesTheWholeRunResult) {
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  auto rt = runtime(config());
  rt->set_execution_store(std::make_shared<FailingExecutionStore>());
  auto r = rt->run(chain(*registry_), {});
  // Uninstalled ahead of the first ASSERT, because a failing ASSERT returns from the test and
  // would leave the sink installed.
  capture->uninstall();
  ASSERT_FALSE(r.has_value());
  auto* e = r.error().get_if<run_errors::TerminalRecordNotWritten>();
  ASSERT_NE(e, nullptr) << r.error().message();
  EXPECT_EQ(r.error().message(), fmt::format("run {} ended completed but its terminal execution record was NOT "
                                             "written: storage error: disk full",
                                             e->run_id));
  ASSERT_TRUE(std::holds_alternative<ExecutionResult>(e->run_result->value));
  EXPECT_EQ(std::get<ExecutionResult>(e->run_result->value).results.size(), 2u);
  EXPECT_EQ(rt->metrics().workflows_completed(), 1u) << "the run itself succeeded";
  bool warned = false;
  // The failed lookup of the start row only logs a warning; the nodes still ran, as the two
  // results above show.
  for (const auto& ev : capture->events_for("verided_core::runtime")) {
    if (ev.message.starts_with("execution_store.get(start) failed")) warned = true;
  }
  EXPECT_TRUE(warned);
}

TEST_F(EngineTest, IdempotentResultsAreServedAcrossRunsOfOneTenant) {
  RuntimeConfig cfg = config();
  cfg.idempotency_strategy = infra::idempotency::IdempotencyKeyStrategy::input_scoped();
  auto wf = chain(*registry_);

  // Without a tenant the shared strategy is refused: nodes run, nothing is stored.
  auto untenanted = runtime(cfg);
  auto store = std::make_shared<infra::InMemoryIdempotencyStore>();
  untenanted->set_idempotency_store(store);
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  ASSERT_TRUE(untenanted->run(wf, {}).has_value());
  capture->uninstall();
  auto warnings = capture->events_for("verided_core::runtime");
  ASSERT_EQ(warnings.size(), 2u) << "one refusal per node execution";
  EXPECT_NE(warnings[0].message.find("Declare a tenant on the runtime"), std::string::npos);
  EXPECT_EQ(*warnings[0].field("strategy"), "input_scoped");

  auto rt = runtime(cfg);
  rt->set_extension(TenantId{"acme"});
  // This is the store the untenanted run was given. The counts of 1 below show that the first
  // tenanted run found nothing in it to reuse.
  rt->set_idempotency_store(store);
  // The untenanted run has already executed both nodes, so the counters must be cleared before the
  // exact counts below mean anything.
  reset_executions();
  auto first = rt->run(wf, {});
  auto second = rt->run(wf, {});
  ASSERT_TRUE(first && second);
  // Two runs but one execution per node: the second run took both results from the store.
  EXPECT_EQ(executions("a"), 1);
  EXPECT_EQ(executions("b"), 1);
  EXPECT_EQ(second->results, first->results);
  // Nodes served from the store still count as executed and still get a duration entry.
  EXPECT_EQ(second->metadata.nodes_executed, 2u);
  EXPECT_TRUE(second->metadata.node_durations.contains("b"));
}

TEST_F(EngineTest, CheckpointsPerLevelPerNodeAndPerCycleIteration) {
  RuntimeConfig cfg = config();
  cfg.checkpoint_policy = CheckpointPolicy::PerLevel;
  auto rt = runtime(cfg);
  auto store = std::make_shared<infra::InMemoryCheckpointStore>();
  rt->set_checkpoint_store(store);
  auto r = rt->run(chain(*registry_), {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(store->size(), 2u);
  auto latest = wait(*async_, store->load_latest(r->run_id));
  ASSERT_TRUE(latest && *latest);
  // The level index names the next level to run: after levels 0 and 1 it is 2, with no node left
  // pending.
  EXPECT_EQ((*latest)->current_level, 2u);
  EXPECT_TRUE((*latest)->pending_node_ids.empty());

  // Per node: one checkpoint after each node, at the index of the level still running.
  cfg.checkpoint_policy = CheckpointPolicy::PerNode;
  auto per_node = runtime(cfg);
  auto node_store = std::make_shared<infra::InMemoryCheckpointStore>();
  per_node->set_checkpoint_store(node_store);
  auto pr = per_node->run(chain(*registry_), {});
  ASSERT_TRUE(pr.has_value());
  EXPECT_EQ(node_store->size(), 2u);
  // Two checkpoints were saved, but only the one taken after a still has work pending (b, at level
  // 0). The one taken after b has none, so it isn't listed.
  auto pending = wait(*async_, node_store->list_incomplete());
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().current_level, 0u);
  EXPECT_EQ(pending->front().pending_node_ids, std::vector<std::string>{"b"});

  // A workflow with a declared cycle is checkpointed after each iteration only.
  cfg.enable_cycles = true;
  auto cyclic_rt = runtime(cfg);
  auto cycle_store = std::make_shared<infra::InMemoryCheckpointStore>();
  cyclic_rt->set_checkpoint_store(cycle_store);
  auto cyclic = build_json(
      R"({"version":"1.0","nodes":[{"type_name":"Count","node_id":"A","config":{"n":0}},)"
      R"({"type_name":"Count","node_id":"B","config":{}}],"connections":[)"
      R"({"source_node":"A","source_output":"n","target_node":"B","target_input":"n"},)"
      R"({"source_node":"B","source_output":"n","target_node":"A","target_input":"n"}],"enable_cycles":true,)"
      R"("cycle_groups":[{"node_ids":["A","B"],"max_iterations":3}]})",
      *registry_);
  ASSERT_TRUE(cyclic);
  auto cr = cyclic_rt->run(cyclic, {});
  ASSERT_TRUE(cr.has_value()) << cr.error().message();
  EXPECT_EQ(cycle_store->size(), 3u);
  auto all = wait(*async_, cycle_store->list_incomplete());
  ASSERT_TRUE(all.has_value());
  // The list should be empty; looping over it names the offending checkpoint when it is not.
  for (const auto& cp : *all) ADD_FAILURE() << "every node completed, yet " << cp.checkpoint_id << " is pending";
}

// The mutex guards types between handle and the test body. It is held without any co_await in
// between, so the coroutine can't suspend while owning it.
class Collect final : public events::EventHandler {
 public:
  async::Task<void> handle(events::DomainEvent event) override {
    std::lock_guard lock(mu);
    types.push_back(event.event_type);
    co_return;
  }
  std::mutex mu;
  std::vector<std::string> types;
};

TEST_F(EngineTest, LifecycleEventsReachTheBus) {
  auto bus = events::InMemoryEventBus::create();
  auto handler = std::make_shared<Collect>();
  for (std::string topic : {"workflow.started", "node.started", "node.completed", "node.failed", "workflow.completed"}) {
    ASSERT_TRUE(wait(*async_, bus->subscribe(topic, handler)).has_value());
  }
  auto rt = runtime(config());
  rt->set_event_bus(bus);
  ASSERT_TRUE(rt->run(chain(*registry_), {}).has_value());
  // Deliveries must drain before types is read, or the comparison could see only part of them.
  wait(*async_, bus->wait_idle());
  std::lock_guard lock(handler->mu);
  // A multiset checks how often each event arrived without fixing the order. The handler also
  // subscribed to node.failed, so an unexpected failure event would break the equality.
  std::multiset<std::string> got(handler->types.begin(), handler->types.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"workflow.started", "node.started", "node.started", "node.completed",
                                             "node.completed", "workflow.completed"}));
}

}  // namespace
}  // namespace verided::engine::testing
