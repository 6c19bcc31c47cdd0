// Resuming a run in process: the checks made before a checkpoint is trusted (one table of
// refusals) and the continuation of a run that failed, which must not repeat its completed
// nodes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "engine/resume.hpp"
#include "engine/runtime.hpp"
#include "engine/terminal_transition.hpp"
#include "infra/stores/checkpoint_store.hpp"
#include "infra/stores/execution_store.hpp"
#include "support/run_task.hpp"
#include "workflow/workflow_builder.hpp"
#include "workflow/workflow_hash.hpp"

namespace verided::app {

using namespace infra;
namespace {

using async::testing::run_task;

// Execution counts kept at namespace scope, because the factory builds the nodes and a test has no
// handle on them. They are atomic since nodes run on the runtime's threads while the test reads
// from its own. Both tests use them, so each test zeroes them before it runs anything.
std::atomic<int> g_runs_a{0}, g_runs_b{0};
// While true, node b fails after counting its run. The continuation test sets it for the first
// attempt and must clear it before resuming.
std::atomic<bool> g_fail_b{false};

// Adds one to its input n and counts its runs by node id. In the workflow a -> b, a starts without
// n and yields 1, then b yields 2, so the values show whether b received a's output.
class TestNode final : public workflow::Node {
 public:
  explicit TestNode(std::string id) : id_(std::move(id)) {}
  std::string_view type_name() const override { return "T"; }
  const std::vector<workflow::ParamDef>& input_params() const override { return params_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return params_; }
  async::Task<workflow::NodeResult> execute(core::ValueMap inputs,
                                            workflow::ExecutionContext ctx) const override {
    // The id comes from the context because one factory builds both nodes and gives them no id of
    // their own.
    if (ctx.node_id.view() == "a") ++g_runs_a;
    if (ctx.node_id.view() == "b") {
      ++g_runs_b;
      // The counter has already gone up at this point, so a failed attempt counts as a run of b.
      if (g_fail_b) co_return unexpected(workflow::NodeError::execution_failed("b is not ready"));
    }
    const core::Value* n = inputs.find("n");
    // A missing or non-integer n counts as 0, which lets a run without any workflow input.
    co_return core::ValueMap{{"n", core::Value((n && n->is_integer() ? n->as_integer() : 0) + 1)}};
  }

 private:
  std::string id_;
  std::vector<workflow::ParamDef> params_;
};

class TestFactory final : public workflow::NodeFactory {
 public:
  // The type name must equal the one given to add_node, since the builder finds the factory
  // through the registry by that name.
  TestFactory()
      : workflow::NodeFactory(workflow::NodeMetadata{"T", "", "test", {}, {}, "1.0", "", {}}) {}
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(
      core::ValueMap) const override {
    return std::make_unique<TestNode>("");
  }
};

// One runtime with the two-node workflow a -> b and its in-memory stores. The stores stay
// reachable from the test, which can plant a checkpoint or an execution record before a resume and
// read them after it.
struct Fixture {
  std::shared_ptr<workflow::NodeRegistry> registry = std::make_shared<workflow::NodeRegistry>();
  std::shared_ptr<const workflow::Workflow> workflow;
  std::shared_ptr<engine::Runtime> runtime;
  std::shared_ptr<InMemoryCheckpointStore> checkpoints =
      std::make_shared<InMemoryCheckpointStore>();
  std::shared_ptr<InMemoryExecutionStore> executions = std::make_shared<InMemoryExecutionStore>();

  // With with_store false the stores still exist as members but the runtime is never given them,
  // which is what the "no store" case needs.
  explicit Fixture(bool with_store = true) {
    (void)registry->register_factory(std::make_unique<TestFactory>());
    workflow::WorkflowBuilder b;
    b.add_node("T", "a", {});
    b.add_node("T", "b", {});
    b.connect("a", "n", "b", "n");
    // The factory has to be registered before this call, because build resolves the type "T"
    // against the registry.
    workflow = *std::move(b).build(*registry);
    auto config = engine::RuntimeConfig::defaults();
    // A checkpoint per node is what leaves a's output behind when b fails, so that the run can
    // continue from b.
    config.checkpoint_policy = engine::CheckpointPolicy::PerNode;
    runtime = *engine::Runtime::create(config, registry);
    if (with_store) {
      runtime->set_checkpoint_store(checkpoints);
      runtime->set_execution_store(executions);
    }
  }
  // Builds a checkpoint that matches the workflow, as if the run had stopped between the nodes: a
  // at level 0 completed with n = 1, b at level 1 is pending. The hash is computed from the
  // fixture's own workflow. Each refusal case then spoils what it wants to test and leaves the
  // rest valid.
  WorkflowCheckpoint checkpoint(std::string run_id) const {
    auto c =
        WorkflowCheckpoint::create(std::move(run_id), workflow::compute_workflow_hash(*workflow));
    c.completed_nodes["a"] = core::ValueMap{{"n", core::Value(std::int64_t{1})}};
    c.pending_node_ids = {"b"};
    c.current_level = 1;
    return c;
  }
  // Blocks the calling test thread until the resume has ended, driving it on the runtime's own
  // async runtime.
  engine::RunResult resume(std::string run_id) {
    return runtime->async_runtime().block_on(runtime->resume(workflow, std::move(run_id)));
  }
};

TEST(ResumeTest, RefusesCheckpointsThatCannotBeTrusted) {
  // One row of the refusal table: how to set up the stores and the message the resume must give.
  struct Case {
    const char* name;
    bool with_store;
    // Prepares the stores for run "r"; returns nothing or the checkpoint's id.
    std::function<std::string(Fixture&)> prepare;
    // Compared as a prefix, so a row may stop before text that it cannot know in advance.
    std::string expected;  // the message, "{id}" standing for the checkpoint id
  };
  // The id is copied out first because the checkpoint is moved into the store.
  auto save = [](Fixture& f, WorkflowCheckpoint c) {
    std::string id = c.checkpoint_id;
    EXPECT_TRUE(run_task(f.checkpoints->save(std::move(c))));
    return id;
  };
  const std::vector<Case> cases = {
      {"no store", false, [](Fixture&) { return std::string(); },
       "refusing to resume run_id r: checkpoint latest cannot be verified: no checkpoint store is "
       "configured, so there "
       "is no store that would have purged it had the run been cancelled"},
      {"absent", true, [](Fixture&) { return std::string(); },
       "refusing to resume run_id r: checkpoint latest is not in the checkpoint store. A cancelled "
       "run's payload is "
       "purged, so a checkpoint that has gone is one that must not be resumed"},
      {"unsupported version", true,
       [&](Fixture& f) {
         auto c = f.checkpoint("r");
         // Only the version changes; the gate record stays, so the refusal is about the version
         // number itself.
         c.version = 7;
         return save(f, std::move(c));
       },
       "refusing to resume run_id r: checkpoint {id} (format v7) cannot be resumed: format version "
       "7 is not supported"},
      {"version and gate record disagree", true,
       [&](Fixture& f) {
         auto c = f.checkpoint("r");
         // The version stays at 2 as created, and that format is expected to carry a gate record.
         c.gate_record.reset();
         return save(f, std::move(c));
       },
       "refusing to resume run_id r: checkpoint {id} (format v2) cannot be resumed: its format "
       "version and its gate "
       "record disagree (hand-edited or corrupt)"},
      {"gate record names an unknown node", true,
       [&](Fixture& f) {
         auto c = f.checkpoint("r");
         // The workflow has only the nodes a and b, so a record for "ghost" cannot belong to it.
         c.gate_record->skipped["ghost"] = SkipReason::gate_closed();
         return save(f, std::move(c));
       },
       "refusing to resume run_id r: checkpoint {id} (format v2) cannot be resumed: its gate "
       "record names node "
       "'ghost', which the checkpoint contradicts (absent from the workflow, or recorded as both "
       "declined and "
       "completed)"},
      {"format 1 with an unfinished node below its level", true,
       [&](Fixture& f) {
         auto c = f.checkpoint("r");
         // Version 1 without a gate record is a consistent pair and gets past the disagreement
         // check above. With the completed nodes cleared, a at level 0 lies unfinished below the
         // resume level 1, which is the refusal wanted here.
         c.version = 1;
         c.gate_record.reset();
         c.completed_nodes.clear();
         return save(f, std::move(c));
       },
       "refusing to resume run_id r: checkpoint {id} (format v1) cannot be resumed: it predates "
       "the gate record "
       "(format 1) and node 'a' below the resume level did not complete, so whether the run "
       "declined it cannot be "
       "known; restart the run from the beginning and delete this run's checkpoints"},
      {"killed after the checkpoint", true,
       [&](Fixture& f) {
         auto c = f.checkpoint("r");
         // The checkpoint is dated five seconds before the kill mark in the execution record. That
         // order makes it older than the kill, so both times must be kept in step when either is
         // edited.
         c.created_at = "2024-01-01T00:00:00Z";
         ExecutionRecord record;
         record.run_id = "r";
         record.status = ExecutionStatus::Cancelled;
         record.started_at = "2024-01-01T00:00:00Z";
         record.metadata[std::string(engine::kRunKilledAtKey)] = "2024-01-01T00:00:05Z";
         EXPECT_TRUE(run_task(f.executions->record(record)));
         return save(f, std::move(c));
       },
       "refusing to resume run_id r: checkpoint {id} predates a kill recorded at "
       "2024-01-01T00:00:05Z: an operator "
       "cancelled it and its checkpoint payload was purged. Resuming would re-create that payload "
       "and overwrite the "
       "Cancelled audit row with a terminal status for work done after the kill. A drain casualty "
       "is resumable; so is "
       "a run cancelled under purge_checkpoint_on_cancel: false. This is neither"},
      {"another workflow", true,
       [&](Fixture& f) {
         auto c = f.checkpoint("r");
         // The expected text ends at "not " because the workflow's real hash follows it, and that
         // is computed rather than written here.
         c.workflow_hash = "0000000000000000";
         return save(f, std::move(c));
       },
       "internal runtime error: refusing to resume run_id r: checkpoint {id} was taken for "
       "workflow hash "
       "0000000000000000, not "},
  };
  for (const auto& c : cases) {
    // A new fixture per row keeps one row's checkpoint and execution record out of the next, since
    // every row uses run "r".
    Fixture f(c.with_store);
    std::string id = c.prepare(f);
    std::string expected = c.expected;
    // Replaces the first placeholder only; 4 is the length of "{id}". Rows without a stored
    // checkpoint have no placeholder and keep their text.
    if (auto at = expected.find("{id}"); at != std::string::npos) expected.replace(at, 4, id);
    g_runs_a = 0;
    g_runs_b = 0;
    auto result = f.resume("r");
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(expected))
        << c.name << ": " << result.error().message();
    // A refusal must come before any node executes, so an error message alone is not enough.
    EXPECT_EQ(g_runs_a + g_runs_b, 0) << c.name;
  }
}

// Runs a -> b with b failing, then resumes the same run with b repaired. The counters tell a
// continuation from a restart, and the stored record shows that the run kept its identity.
TEST(ResumeTest, FailedRunContinuesFromItsLastCheckpoint) {
  Fixture f;
  g_runs_a = 0;
  g_runs_b = 0;
  g_fail_b = true;
  auto failed = f.runtime->run(f.workflow, {});
  ASSERT_FALSE(failed);
  ASSERT_EQ(g_runs_a, 1);

  // The run id is the one the checkpoints carry.
  auto incomplete = run_task(f.checkpoints->list_incomplete());
  ASSERT_TRUE(incomplete && !incomplete->empty());
  const std::string run_id = incomplete->front().run_id;

  // Must precede the resume, or b would fail again.
  g_fail_b = false;
  auto resumed = f.resume(run_id);
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(resumed->run_id, run_id);
  // Still 1 after the resume: a was not repeated, so its result below comes from the checkpoint.
  EXPECT_EQ(g_runs_a, 1);
  // One failed attempt in the first run plus one successful attempt in the resumed run.
  EXPECT_EQ(g_runs_b, 2);
  EXPECT_EQ(resumed->results.at("a").find("n")->as_integer(), 1);
  // b computes 1 + 1 from a's restored output; without that input it would give 1.
  EXPECT_EQ(resumed->results.at("b").find("n")->as_integer(), 2);
  auto record = run_task(f.executions->get(run_id));
  // The outer check covers the store call, the inner one whether a record exists for this run id.
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->status, ExecutionStatus::Completed);
}

}  // namespace
}  // namespace verided::app
