/*
 * Runs the in-memory backends through their asynchronous store interface. One parameterized suite
 * holds the session and shared backends to the same contract, first in sequence and then under
 * concurrent tasks; a separate test covers the backend that stores nothing. Each test builds its
 * own memory. Calls are driven to completion by run_task, except the concurrent stores and
 * recalls, which are spawned on the shared runner and awaited through a latch.
 */
#include <algorithm>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellix/memory/noop.hpp"
#include "pellix/memory/session.hpp"
#include "pellix/memory/shared.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::memory {
namespace {

using async::testing::run_task;
using async::testing::shared_runner;
using core::Value;

std::vector<std::string> sorted_keys(AgentMemory& m) {
  auto keys = run_task(m.keys()).value();
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The same contract for both keeping backends.
class KeepingMemoryTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<AgentMemory> make() const {
    // Any parameter other than "session" gives a SharedMemory, so a new backend needs a branch
    // here as well as a name in the suite's Values list.
    if (GetParam() == "session") return std::make_unique<SessionMemory>();
    return std::make_unique<SharedMemory>();
  }
};

TEST_P(KeepingMemoryTest, StoreRecallRemoveKeysClear) {
  auto m = make();
  EXPECT_EQ(run_task(m->recall("never")).value(), std::nullopt);
  EXPECT_TRUE(sorted_keys(*m).empty());

  const Value doc(core::ValueMap{{"n", 1}, {"text", "shared buffer"}});
  ASSERT_TRUE(run_task(m->store("doc", doc)));
  ASSERT_TRUE(run_task(m->store("k", Value("first"))));
  ASSERT_TRUE(run_task(m->store("k", Value("second"))));
  EXPECT_EQ(run_task(m->recall("doc")).value(), doc);
  EXPECT_EQ(run_task(m->recall("k")).value(), Value("second"));
  EXPECT_EQ(run_task(m->recall("K")).value(), std::nullopt);  // keys are exact
  EXPECT_EQ(sorted_keys(*m), (std::vector<std::string>{"doc", "k"}));

  // Removing a key that is absent, or already removed, succeeds.
  EXPECT_TRUE(run_task(m->remove("absent")));
  EXPECT_TRUE(run_task(m->remove("k")));
  EXPECT_TRUE(run_task(m->remove("k")));
  EXPECT_EQ(sorted_keys(*m), std::vector<std::string>{"doc"});

  ASSERT_TRUE(run_task(m->clear()));
  EXPECT_TRUE(sorted_keys(*m).empty());
  EXPECT_EQ(run_task(m->recall("doc")).value(), std::nullopt);
}

// Many tasks on several threads write and read their own keys at once.
TEST_P(KeepingMemoryTest, ConcurrentTasksKeepEveryEntry) {
  std::shared_ptr<AgentMemory> m = make();
  constexpr int kTasks = 8;
  constexpr int kKeys = 50;
  std::latch done(kTasks);
  std::atomic<int> wrong{0};
  for (int t = 0; t < kTasks; ++t) {
    // The coroutine lambda captures nothing and takes its state as parameters: those are copied
    // into the coroutine frame, while captures would be lost with the temporary closure at the end
    // of this statement.
    shared_runner().spawn([](std::shared_ptr<AgentMemory> m, int t, std::latch* done,
                             std::atomic<int>* wrong) -> async::Task<void> {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = std::to_string(t) + "/" + std::to_string(i);
        auto stored = co_await m->store(key, Value(i));
        auto back = co_await m->recall(key);
        if (!stored || !back || *back != std::optional<Value>(Value(i))) ++*wrong;
      }
      // Counted down last, since done and wrong live on the test's stack and the wait below is
      // what keeps them alive for the tasks.
      done->count_down();
    }(m, t, &done, &wrong));
  }
  done.wait();
  EXPECT_EQ(wrong.load(), 0);
  // 8 tasks times 50 distinct keys, such as "3/7", make 400 entries; a lost write shows up as a
  // smaller count.
  EXPECT_EQ(run_task(m->keys()).value().size(), static_cast<std::size_t>(kTasks * kKeys));
}

INSTANTIATE_TEST_SUITE_P(Backends, KeepingMemoryTest, ::testing::Values("session", "shared"));

TEST(NoopMemoryTest, KeepsNothingAndNeverFails) {
  NoopMemory m;
  ASSERT_TRUE(run_task(m.store("k", Value(1))));
  EXPECT_EQ(run_task(m.recall("k")).value(), std::nullopt);
  EXPECT_TRUE(run_task(m.keys()).value().empty());
  EXPECT_TRUE(run_task(m.remove("k")));
  EXPECT_TRUE(run_task(m.clear()));
}

}  // namespace
}  // namespace verided::pellix::memory
