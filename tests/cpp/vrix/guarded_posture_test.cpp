// A posture system shared behind its mutex: the level peek while a transition is inside,
// hooks on revocation, and the per-level posture defaults.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "support/run_task.hpp"
#include "vrix/guarded_posture.hpp"

namespace v = verided::vrix;
using verided::async::testing::run_task;
using L = v::TrustLevel;

namespace {

using Verdict = verided::Result<void, v::VrixError>;

// A hook that reports that it runs, then holds the transition until released.
struct HoldingHook {
  // Both promises sit behind shared pointers, so the test and the closure that hook() returns
  // reach the same pair. A bare promise can only be moved, not copied.
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();

  // Call this once per HoldingHook: get_future() throws on a second call for the same promise.
  // share() turns the result into a copyable future, which keeps the closure itself copyable.
  v::PostureHook hook() const {
    return [entered = entered, gate = release->get_future().share()](L, L, std::string)
               -> verided::async::Task<Verdict> {
      // A promise can be set only once, so this hook serves a single transition; a second run
      // would throw here.
      entered->set_value();
      // This blocks the running thread instead of suspending the coroutine, so the transition has
      // to run on a thread other than the one that releases it.
      gate.wait();
      co_return Verdict{};
    };
  }
};

v::PostureHook refusing_hook(int* calls) {
  // The count goes through a raw pointer into the caller's frame, so the int must outlive the
  // hook. The captures live in the closure and not in the coroutine frame, so the closure must
  // also outlive the task.
  return [calls](L, L, std::string reason) -> verided::async::Task<Verdict> {
    ++*calls;
    co_return verided::unexpected(v::VrixError(v::errors::PostureTransitionDenied{"a", "b", reason}));
  };
}

}  // namespace

TEST(GuardedPostureSystem, PeekSeesTheLockWhileAHookHoldsIt) {
  HoldingHook holding;
  v::GuardedPostureSystem system(L::Restricted, {holding.hook()});
  EXPECT_EQ(system.try_level(), L::Restricted);
  // The transition gets its own thread because the hook blocks it midway, while this thread peeks.
  std::thread mover([&] { EXPECT_TRUE(run_task(system.transition_to(L::Supervised, "earned")).has_value()); });
  // Without this wait the peek could run before the transition starts and still read Restricted.
  holding.entered->get_future().wait();
  EXPECT_EQ(system.try_level(), std::nullopt);
  // The release has to come before the join, or the mover would wait on the gate for ever.
  holding.release->set_value();
  mover.join();
  EXPECT_EQ(system.try_level(), L::Supervised);
  EXPECT_EQ(run_task(system.current_level()), L::Supervised);
}

TEST(GuardedPostureSystem, RefusalsKeepTheLevelAndRevocationAsksTheHooks) {
  int calls = 0;
  v::GuardedPostureSystem system(L::Full, {refusing_hook(&calls)});
  auto denied = run_task(system.transition_to(L::Untrusted, "skip"));
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(),
            "posture transition denied from Full to Untrusted: transition from Full to Untrusted is not in the "
            "allowed transitions map");
  // Full to Untrusted is not in the transitions map, so the request fails before a hook is asked.
  EXPECT_EQ(calls, 0);
  // Revocation aims at the same level but does reach the hook, whose refusal leaves the system at
  // Full.
  EXPECT_FALSE(run_task(system.emergency_revoke("incident")).has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run_task(system.current_level()), L::Full);

  v::GuardedPostureSystem plain(L::Full);
  EXPECT_TRUE(run_task(plain.emergency_revoke("incident")).has_value());
  EXPECT_EQ(run_task(plain.current_level()), L::Untrusted);
  EXPECT_TRUE(run_task(plain.granted_capabilities()).empty());
  EXPECT_FALSE(run_task(plain.check_capability(v::Capability::LlmCall)));
}

TEST(PostureDefaults, EachLevelCarriesItsRow) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    L level;
    bool network, filesystem, code, mutation, delegation;
    std::uint64_t context;
    // True means the level carries a list of allowed tools that is present but empty; false means
    // it carries no list at all.
    bool tools_listed;
    v::ResourceLimits limits;
    std::size_t capabilities;
  };
  const Row rows[] = {
      {L::Untrusted, false, false, false, false, false, 0, true, {0, 0, 0, 0}, 0},
      {L::Restricted, false, false, false, false, false, 4096, true, {5, 0, 8192, 30}, 1},
      {L::Supervised, true, false, false, true, false, 16384, false, {50, 20, 100000, 300}, 5},
      {L::Autonomous, true, true, false, true, true, 65536, false, {500, 200, 1000000, 3600}, 8},
      {L::Full, true, true, true, true, true, 131072, false, {kMax, kMax, kMax, kMax}, 10},
  };
  for (const Row& row : rows) {
    const v::TrustPosture posture = v::posture_for_level(row.level);
    const auto& c = posture.constraints;
    SCOPED_TRACE(static_cast<int>(row.level));
    EXPECT_EQ(posture.level, row.level);
    // Six flags are compared as one list, the last being reasoning_required, which is false at
    // each level. The outer parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ((std::vector<bool>{c.allow_network, c.allow_filesystem, c.allow_code_execution, c.allow_state_mutation,
                                 c.allow_delegation, c.reasoning_required}),
              (std::vector<bool>{row.network, row.filesystem, row.code, row.mutation, row.delegation, false}));
    EXPECT_EQ(c.max_context_tokens, row.context);
    EXPECT_EQ(c.allowed_tools.has_value(), row.tools_listed);
    if (c.allowed_tools) EXPECT_TRUE(c.allowed_tools->empty());
    EXPECT_EQ(posture.resource_limits, row.limits);
    EXPECT_EQ(posture.capabilities.size(), row.capabilities);
  }
}
