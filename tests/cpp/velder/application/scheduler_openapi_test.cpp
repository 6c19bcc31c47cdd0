/*
 * Checks three small pieces on their own: a mutex that refuses to be used after a failure inside
 * it, the scheduler's task list, and indented JSON text. The scheduler is never started here, so
 * its tasks are only listed.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/poison_mutex.hpp"
#include "velder/application/scheduler.hpp"
#include "velder/routing/openapi.hpp"

namespace verided::velder {
namespace {

using namespace std::chrono_literals;

TEST(PoisonMutex, AnEscapingExceptionPoisonsEveryLaterHolder) {
  core::PoisonMutex<int> cell(1);
  EXPECT_EQ(*cell.with([](int& v) { return ++v; }), 2);
  // The exception still reaches the caller, and the lock is left poisoned on its way out.
  EXPECT_THROW((void)cell.with([](int&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(cell.poisoned());
  // A later holder gets an error instead of a value that may be half changed.
  auto refused = cell.with([](int& v) { return v; });
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().text(), "poisoned lock: another task failed inside");
}

TEST(Scheduler, KeepsTasksInOrderWithDuplicates) {
  scheduler::Scheduler s;
  EXPECT_EQ(*s.task_count(), 0u);
  ASSERT_TRUE(s.add_interval_task("heartbeat", 60s, scheduler::noop_body(), 1));
  ASSERT_TRUE(s.add_interval_task("sweep", 5s, scheduler::noop_body(), 2));
  // The repeated name is accepted as a separate task and does not replace the first.
  ASSERT_TRUE(s.add_interval_task("heartbeat", 60s, scheduler::noop_body(), 1));
  EXPECT_EQ(*s.task_names(), (std::vector<std::string>{"heartbeat", "sweep", "heartbeat"}));
  EXPECT_FALSE(*s.is_running());
}

TEST(OpenApi, PrettyTextSortsMembersAndIndentsByTwo) {
  OpenApiGenerator g("Demo", "1.0");
  // With no routes the empty containers stay on one line as {} and [], while filled ones are
  // broken up.
  auto text = core::json::to_pretty_text(g.generate({}, {}));
  EXPECT_EQ(text,
            "{\n"
            "  \"info\": {\n"
            "    \"title\": \"Demo\",\n"
            "    \"version\": \"1.0\"\n"
            "  },\n"
            "  \"openapi\": \"3.0.3\",\n"
            "  \"paths\": {},\n"
            "  \"tags\": []\n"
            "}");
  EXPECT_EQ(core::json::to_pretty_text(core::json::Json(core::json::Json::Array{1, "a"})), "[\n  1,\n  \"a\"\n]");
}

}  // namespace
}  // namespace verided::velder
