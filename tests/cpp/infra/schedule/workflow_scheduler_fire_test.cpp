// Firing of schedules: due schedules become tasks on the dispatch queue and calls of the
// fire callback; the loop fires a real workflow run each second until stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/event_capture.hpp"
#include "support/run_task.hpp"
#include "async/runtime.hpp"
#include "workflow/definition.hpp"
#include "engine/runtime.hpp"
#include "infra/queue/in_process_task_queue.hpp"
#include "infra/schedule/workflow_scheduler.hpp"
#include "workflow/node_registry.hpp"
#include "nodes/system/system_nodes.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::infra {
namespace {

using namespace std::chrono_literals;
using async::testing::run_task;

// The workflow hash is derived from the id, so a claimed task can be traced to its schedule:
// "routed" gives "wf-routed".
WorkflowSchedule firing_schedule(std::string id, std::string cron, bool enabled = true) {
  WorkflowSchedule s;
  s.schedule_id = std::move(id);
  s.cron_expr = std::move(cron);
  s.workflow_hash = "wf-" + s.schedule_id;
  s.enabled = enabled;
  return s;
}

// Monday 5 January 2026, 09:00:00 UTC.
const std::chrono::sys_seconds kMondayNine =
    std::chrono::sys_days(std::chrono::year{2026} / 1 / 5) + std::chrono::hours(9);

TEST(ScheduleFiring, DueSchedulesBecomeTasksOnTheirQueues) {
  auto queue = std::make_shared<InProcessTaskQueue>(100);
  std::vector<std::string> fired;
  ScheduleFiring firing;
  firing.dispatch = queue;
  // The schedule is taken by value, so it lives in the coroutine's own frame. The list is captured
  // by reference and must outlive the scheduler's calls.
  firing.on_fire = [&fired](WorkflowSchedule s) -> async::Task<void> {
    fired.push_back(s.schedule_id);
    co_return;
  };
  // Without a schedule store the scheduler works from its memory alone.
  WorkflowScheduler ws(nullptr, std::move(firing));

  // The expression has six fields with seconds first, so this one means 09:00:00 every day.
  auto routed = firing_schedule("routed", "0 0 9 * * *");
  // The override key names the queue for the task. It is removed from the inputs on the way, which
  // is why only "a" is expected in the task below.
  routed.inputs = core::ValueMap{{"a", core::Value(int64_t{1})}, {"__queue_override__", core::Value("fast")}};
  routed.time_limit_secs = 1500ms;
  ASSERT_TRUE(ws.scheduler().add_schedule(routed));
  ASSERT_TRUE(ws.scheduler().add_schedule(firing_schedule("monday", "0 0 9 * * mon")));
  ASSERT_TRUE(ws.scheduler().add_schedule(firing_schedule("paused", "0 0 9 * * *", false)));
  ASSERT_TRUE(ws.scheduler().add_schedule(firing_schedule("tuesday", "0 0 9 * * tue")));
  ASSERT_TRUE(ws.scheduler().add_schedule(firing_schedule("later", "0 0 10 * * *")));

  // Two of the five are due: "paused" is disabled, "tuesday" names another weekday and "later"
  // comes an hour after this.
  auto count = run_task(ws.fire_due(kMondayNine));
  ASSERT_TRUE(count.has_value()) << count.error().to_string();
  EXPECT_EQ(*count, 2u);
  // The order in which due schedules fire is not part of the check.
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (std::vector<std::string>{"monday", "routed"}));

  // Claiming from "fast" alone shows that the task went to that queue and not to the default one.
  auto fast = run_task(queue->claim_from_queues("w", {"fast"}));
  ASSERT_TRUE(fast.has_value() && fast->has_value());
  const WorkflowTask& t = **fast;
  EXPECT_EQ(t.workflow_hash, "wf-routed");
  EXPECT_EQ(t.inputs, (core::ValueMap{{"a", core::Value(int64_t{1})}}));
  // The task counts whole seconds, and the limit of 1500 ms arrives as 2, not cut down to 1.
  EXPECT_EQ(t.time_limit_secs, std::optional<std::uint32_t>(2));
  EXPECT_EQ(t.soft_time_limit_secs, std::nullopt);
  EXPECT_EQ(t.metadata.at("schedule_id"), "routed");

  auto plain = run_task(queue->claim_from_queues("w", {"default"}));
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  EXPECT_EQ((*plain)->workflow_hash, "wf-monday");
  // Both tasks have been claimed, so anything still pending would come from a schedule that was
  // not due.
  EXPECT_EQ(queue->pending_count_now(), 0u);

  // The next second matches nothing.
  EXPECT_EQ(run_task(ws.fire_due(kMondayNine + 1s)).value_or(99), 0u);
}

TEST(ScheduleFiring, AFullQueueIsReportedAfterEveryDueScheduleFired) {
  int calls = 0;
  ScheduleFiring firing;
  // There is room for one task and two schedules are due, so the second enqueue is refused. The
  // callback must still run for both, and the caller gets the error instead of a count.
  firing.dispatch = std::make_shared<InProcessTaskQueue>(1);
  firing.on_fire = [&calls](WorkflowSchedule) -> async::Task<void> {
    ++calls;
    co_return;
  };
  WorkflowScheduler ws(nullptr, std::move(firing));
  ASSERT_TRUE(ws.scheduler().add_schedule(firing_schedule("a", "0 0 9 * * *")));
  ASSERT_TRUE(ws.scheduler().add_schedule(firing_schedule("b", "0 0 9 * * *")));
  auto count = run_task(ws.fire_due(kMondayNine));
  ASSERT_FALSE(count.has_value());
  EXPECT_TRUE(count.error().to_string().starts_with("enqueue against task queue failed: ")) << count.error().to_string();
  EXPECT_EQ(calls, 2);
}

// The loop runs a real workflow on the engine every second, honours a pause, and ends
// once the scheduler is stopped.
TEST(ScheduleFiring, TheLoopRunsAWorkflowEverySecondUntilStopped) {
  auto registry = std::make_shared<workflow::NodeRegistry>();
  ASSERT_TRUE(nodes::register_system_nodes(*registry));
  auto definition = workflow::WorkflowDefinition::from_json(
      R"({"version":"1","nodes":[{"type_name":"NoOpNode","node_id":"tick","config":{}}],"connections":[],"enable_cycles":false})");
  ASSERT_TRUE(definition.has_value());
  auto workflow = workflow::WorkflowBuilder::from_definition(*definition).build(*registry);
  ASSERT_TRUE(workflow.has_value());
  auto engine = engine::Runtime::create(engine::RuntimeConfig::defaults(), registry);
  ASSERT_TRUE(engine.has_value());
  std::shared_ptr<engine::Runtime> rt = *engine;
  std::shared_ptr<const workflow::Workflow> wf = *workflow;

  // The runs the fires completed.
  verided::testing::Captured<std::string> run_ids;
  ScheduleFiring firing;
  // The engine and the workflow are captured as shared pointers and stay alive with the callback.
  // run_ids is captured by reference, so it is declared before the loop runner and destroyed after
  // it.
  firing.on_fire = [&, rt, wf](WorkflowSchedule s) -> async::Task<void> {
    auto execute = rt->execute(wf, s.inputs);
    auto result = co_await std::move(execute);
    // Only a run that succeeded and executed its single node counts, so a failing workflow would
    // leave the wait below without ids.
    if (result && result->metadata.nodes_executed == 1) run_ids.add(result->run_id);
  };
  auto ws = std::make_shared<WorkflowScheduler>(nullptr, std::move(firing));
  ASSERT_TRUE(ws->scheduler().add_schedule(firing_schedule("every-second", "* * * * * *")));

  std::promise<void> ended;
  async::testing::TaskRunner loop(async::RuntimeOptions{});
  // The lambda captures nothing and gets its state as parameters, which are copied into the
  // coroutine frame. The lambda object itself is gone once this statement ends, so captures would
  // dangle.
  loop.spawn([](std::shared_ptr<WorkflowScheduler> s, std::promise<void>* done) -> async::Task<void> {
    auto loop = s->run(50ms);
    co_await std::move(loop);
    done->set_value();
  }(ws, &ended));

  ASSERT_GE(run_ids.wait_for(2, 120000ms).size(), 2u) << run_ids.size();

  // Paused: no more runs.
  ASSERT_TRUE(run_task(ws->pause_schedule("every-second")));
  std::this_thread::sleep_for(300ms);  // a fire already under way may still finish
  const std::size_t paused_at = run_ids.size();
  // Any 1.5 seconds contain at least one full second mark, so a schedule that was still enabled
  // would fire in this time.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(run_ids.size(), paused_at);

  // Stopping must make run() return by itself; the promise set after it shows that the loop has
  // ended.
  ws->scheduler().stop();
  EXPECT_EQ(ended.get_future().wait_for(2000ms), std::future_status::ready);
  auto ids = run_ids.all();
  std::sort(ids.begin(), ids.end());
  // In a sorted list equal ids stand side by side, so std::unique returns the end only if there
  // are no duplicates.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "each fire is its own run";
}

}  // namespace
}  // namespace verided::infra
