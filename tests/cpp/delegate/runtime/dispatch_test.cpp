/*
 * Checks that a dispatch key keeps its first successful result and replays it to later callers.
 * `begin` yields either the kept Json or a Ticket to run the action, and `finish` hands back the
 * value that counts, or nothing after a failure. Each ticket taken here is finished, since other
 * threads wait on the key until then.
 */
#include "delegate/runtime/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace verided::delegate::runtime {
namespace {

using core::json::Json;

// Runs the engine's wait directly on the calling thread, for tests that don't need to observe it.
const DispatchEngine::Blocking kPlain = [](const std::function<void()>& wait) { wait(); };

TEST(DispatchEngine, KeepsTheFirstSuccessAndFreesFailedKeys) {
  DispatchEngine engine;
  auto first = engine.begin("k", kPlain);
  ASSERT_TRUE(std::holds_alternative<DispatchEngine::Ticket>(first));
  // Finishing with nullopt reports a failure. Nothing is kept, so the next `begin` gives a ticket
  // again and not a replay.
  EXPECT_FALSE(engine.finish(std::get<DispatchEngine::Ticket>(first), std::nullopt).has_value());
  auto again = engine.begin("k", kPlain);
  ASSERT_TRUE(std::holds_alternative<DispatchEngine::Ticket>(again));
  EXPECT_EQ(*engine.finish(std::get<DispatchEngine::Ticket>(again), Json(1)), Json(1));
  auto replay = engine.begin("k", kPlain);
  ASSERT_TRUE(std::holds_alternative<Json>(replay));
  EXPECT_EQ(std::get<Json>(replay), Json(1));
}

TEST(DispatchEngine, NestedRunOnTheOwnerThreadIsUnclaimedAndWins) {
  DispatchEngine engine;
  auto outer = std::get<DispatchEngine::Ticket>(engine.begin("k", kPlain));
  // The same thread already holds the key, so waiting here would never end; the engine gives a
  // ticket that doesn't claim the key.
  auto inner = std::get<DispatchEngine::Ticket>(engine.begin("k", kPlain));
  EXPECT_TRUE(outer.claimed);
  EXPECT_FALSE(inner.claimed);
  EXPECT_EQ(*engine.finish(inner, Json("inner")), Json("inner"));
  // The inner run finished first and its value was kept, so the outer result is dropped.
  EXPECT_EQ(*engine.finish(outer, Json("outer")), Json("inner"));
}

TEST(DispatchEngine, OtherThreadsWaitForTheRunningAction) {
  for (const bool fail : {false, true}) {
    DispatchEngine engine;
    std::atomic<int> runs{0};
    std::atomic<int> waits{0};
    // Counts before it waits, so the main thread can hold back `finish` until all four threads
    // have reached the wait.
    const DispatchEngine::Blocking counting = [&](const std::function<void()>& wait) {
      ++waits;
      wait();
    };
    auto owner = std::get<DispatchEngine::Ticket>(engine.begin("k", kPlain));
    ++runs;
    std::vector<std::thread> others;
    // Sized before the threads start; each thread writes only its own element, so no lock is
    // needed.
    std::vector<Json> seen(4);
    for (int i = 0; i < 4; ++i) {
      others.emplace_back([&, i] {
        auto step = engine.begin("k", counting);
        if (auto* kept = std::get_if<Json>(&step)) {
          seen[i] = *kept;
          return;
        }
        ++runs;
        seen[i] = *engine.finish(std::get<DispatchEngine::Ticket>(step), Json("second"));
      });
    }
    while (waits.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)engine.finish(owner, fail ? std::nullopt : std::optional<Json>(Json("first")));
    for (auto& t : others) t.join();
    // After a failure one waiter takes over the key and runs, making 2 runs, and the other three
    // receive its "second".
    EXPECT_EQ(runs.load(), fail ? 2 : 1);
    for (const auto& value : seen) EXPECT_EQ(value, Json(fail ? "second" : "first"));
  }
}

}  // namespace
}  // namespace verided::delegate::runtime
