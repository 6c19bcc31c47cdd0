// The blocking bridge from a C++ harness: where the operation runs for each kind of
// calling thread, the offload event, the caller's verdict on the thread that runs it, and
// the shutdown of the owning runtime with its last holder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <tuple>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "async/runtime.hpp"
#include "support/event_capture.hpp"
#include "vantor/error.hpp"
#include "vantor/sync_runtime/owned_runtime.hpp"
#include "vantor/sync_runtime/sync_runtime.hpp"
#include "vantor/sync_runtime/inside_runtime.hpp"

namespace verided::vantor::sync_runtime {
namespace {

using testing::inside;

namespace obs = observability;
using namespace std::chrono_literals;
using async::ClearanceVerdict;
using async::Runtime;
using async::RuntimeFlavour;

constexpr std::string_view kTarget = "verided_vantor::sync_runtime";

std::shared_ptr<Runtime> make_runtime(RuntimeFlavour flavour, std::size_t workers = 2) {
  auto rt = Runtime::create({flavour, workers, "bridge-test"});
  EXPECT_TRUE(rt);
  return std::move(*rt);
}

// What the operation saw where it ran.
struct Seen {
  std::thread::id thread;
  Runtime* runtime = nullptr;
  ClearanceVerdict verdict;
  async::CallerClearance unverified;
};

async::Task<Result<Seen, VantorError>> observe_run() {
  co_await async::sleep_for(1ms);
  co_return Seen{std::this_thread::get_id(), Runtime::current(), async::current_clearance_verdict(),
                 async::current_caller_clearance()};
}

async::Task<Result<Seen, VantorError>> failing_run() {
  co_await async::sleep_for(1ms);
  co_return std::unexpected(VantorError(VantorError::Config{"no"}));
}

// The blocking classes' own runtime has no worker: a plain caller drives it in place.
TEST(Bridge, APlainThreadRunsTheOperationInPlaceWithoutOffload) {
  verided::testing::DiagCapture capture(obs::Level::Debug);
  auto owned = OwnedRuntime::create();
  ASSERT_TRUE(owned);
  Runtime& owning = (*owned)->runtime();
  EXPECT_EQ(owning.live_threads(), 0u);
  auto seen = run_on_owning_runtime(owning, observe_run());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->thread, std::this_thread::get_id());
  EXPECT_EQ(seen->runtime, &owning);
  EXPECT_TRUE(capture.events_for(kTarget).empty());
  EXPECT_EQ(Runtime::current(), nullptr);  // the context is put back after the call

  // A runtime with a worker of its own runs it there, still without offload.
  auto worker_owned = make_runtime(RuntimeFlavour::SingleThread);
  auto on_worker = run_on_owning_runtime(*worker_owned, observe_run());
  ASSERT_TRUE(on_worker);
  EXPECT_EQ(on_worker->runtime, worker_owned.get());
  EXPECT_TRUE(capture.events_for(kTarget).empty());
}

// A caller inside either flavour of runtime is offloaded to one thread, never blocking in
// place: the ambient runtime starts no replacement worker.
TEST(Bridge, ACallerInsideAnyRuntimeIsOffloadedWithItsAmbientFlavour) {
  struct Case {
    RuntimeFlavour flavour;
    const char* ambient;
  };
  for (const Case& c : {Case{RuntimeFlavour::SingleThread, "CurrentThread"}, Case{RuntimeFlavour::MultiThread, "MultiThread"}}) {
    SCOPED_TRACE(c.ambient);
    verided::testing::DiagCapture capture(obs::Level::Debug);
    auto ambient = make_runtime(c.flavour);
    auto owning = make_runtime(RuntimeFlavour::SingleThread);
    const std::size_t workers = ambient->live_threads();
    auto [seen, caller, live] = inside(*ambient, [&] {
      auto result = run_on_owning_runtime(*owning, observe_run());
      return std::tuple(result, std::this_thread::get_id(), ambient->live_threads());
    });
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->thread, caller);
    EXPECT_EQ(live, workers);
    auto events = capture.events_for(kTarget);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, obs::Level::Debug);
    EXPECT_EQ(events[0].message, "offloading to owning runtime");
    ASSERT_NE(events[0].field("ambient"), nullptr);
    EXPECT_EQ(*events[0].field("ambient"), c.ambient);
  }
}

// A caller on the owning runtime's own (every) worker: the offload thread has to drive the
// runtime itself, for either flavour.
TEST(Bridge, ACallerOnTheOwningRuntimesOnlyWorkerDoesNotDeadlock) {
  for (RuntimeFlavour flavour : {RuntimeFlavour::SingleThread, RuntimeFlavour::MultiThread}) {
    auto owning = make_runtime(flavour, 1);
    auto seen = inside(*owning, [&] { return run_on_owning_runtime(*owning, observe_run()); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->runtime, owning.get());
  }
}

TEST(Bridge, AnOperationsErrorComesBackUnchangedOnBothPaths) {
  auto owning = make_runtime(RuntimeFlavour::SingleThread);
  auto ambient = make_runtime(RuntimeFlavour::SingleThread);
  auto direct = run_on_owning_runtime(*owning, failing_run());
  auto offloaded = inside(*ambient, [&] { return run_on_owning_runtime(*owning, failing_run()); });
  ASSERT_FALSE(direct);
  ASSERT_FALSE(offloaded);
  EXPECT_EQ(direct.error().debug(), "Config(\"no\")");
  EXPECT_EQ(offloaded.error().debug(), direct.error().debug());
}

// The operation decides by the caller's verdict on every path; the offload thread gets the
// verdict only (its own unverified slot stays none), and the caller's slots are untouched.
TEST(Bridge, TheOperationSeesTheCallersVerdictOnEveryPath) {
  auto owning = make_runtime(RuntimeFlavour::SingleThread);
  auto single = make_runtime(RuntimeFlavour::SingleThread);
  auto multi = make_runtime(RuntimeFlavour::MultiThread);
  auto call = [&] {
    async::CallerClearanceScope clearance(std::uint8_t{3});
    auto seen = run_on_owning_runtime(*owning, observe_run());
    EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{3});
    EXPECT_EQ(async::current_clearance_verdict(), ClearanceVerdict::verified(3));
    return seen;
  };
  struct Case {
    const char* name;
    std::function<Result<Seen, VantorError>()> run;
  };
  for (const Case& c : {Case{"plain", call}, Case{"single", [&] { return inside(*single, call); }},
                        Case{"multi", [&] { return inside(*multi, call); }}}) {
    SCOPED_TRACE(c.name);
    auto seen = c.run();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->verdict, ClearanceVerdict::verified(3));
    EXPECT_EQ(seen->unverified, std::nullopt);
  }
  EXPECT_EQ(async::current_caller_clearance(), std::nullopt);
}

// A worker's thread-local objects are destroyed after its runtime context is torn down: a
// bridge call made there counts as a call from outside any runtime.
struct TeardownProbe {
  Runtime* owning = nullptr;
  std::atomic<int>* ran = nullptr;
  ~TeardownProbe() {
    if (!owning) return;
    auto seen = run_on_owning_runtime(*owning, observe_run());
    if (seen && Runtime::ambient_flavour() == std::nullopt) ran->fetch_add(1);
  }
};
thread_local TeardownProbe t_probe;

TEST(Bridge, AThreadInTeardownCountsAsOutsideAnyRuntime) {
  verided::testing::DiagCapture capture(obs::Level::Debug);
  auto owning = make_runtime(RuntimeFlavour::SingleThread);
  auto ambient = make_runtime(RuntimeFlavour::SingleThread);
  std::atomic<int> ran{0};
  inside(*ambient, [&] {
    t_probe.owning = owning.get();
    t_probe.ran = &ran;
    return 0;
  });
  ambient->shutdown();  // the worker ends; its probe calls the bridge on the way out
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(capture.events_for(kTarget).empty());
}

// The last holder's release: an ordinary shutdown that waits for the runtime's running
// work on a plain thread, a background one that does not inside a runtime.
TEST(Bridge, TheOwningRuntimeShutsDownWithItsLastHolder) {
  // A holder of a runtime with a worker, busy with a blocking step.
  auto busy_holder = [](std::atomic<bool>& finished) {
    auto owned = std::make_shared<OwnedRuntime>(make_runtime(RuntimeFlavour::SingleThread));
    auto block = [](std::atomic<bool>* finished) -> async::Task<void> {
      std::this_thread::sleep_for(1000ms);  // holds the only worker
      finished->store(true);
      co_return;
    };
    owned->runtime().spawn(block(&finished));
    std::this_thread::sleep_for(20ms);
    return owned;
  };

  std::atomic<bool> plain_finished{false};
  OwnedRuntimePtr plain = busy_holder(plain_finished);
  auto watched = plain->observe();
  plain.reset();
  EXPECT_TRUE(plain_finished.load());
  EXPECT_TRUE(watched.expired());

  std::atomic<bool> inner_finished{false};
  OwnedRuntimePtr inner = busy_holder(inner_finished);
  auto ambient = make_runtime(RuntimeFlavour::SingleThread);
  const bool finished_at_release = inside(*ambient, [&] {
    inner.reset();
    return inner_finished.load();
  });
  EXPECT_FALSE(finished_at_release) << "the release inside a runtime waited for the busy worker";
  for (int i = 0; i < 2000 && !inner_finished.load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(inner_finished.load());
}

}  // namespace
}  // namespace verided::vantor::sync_runtime
