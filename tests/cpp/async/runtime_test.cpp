#include "async/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "async/permit_semaphore.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"

namespace async = verided::async;
namespace obs = verided::observability;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<async::Runtime> make_runtime(std::size_t workers,
                                            async::RuntimeFlavour flavour = async::RuntimeFlavour::MultiThread) {
  auto rt = async::Runtime::create({flavour, workers, "rt-test"});
  EXPECT_TRUE(rt.has_value());
  return *rt;
}

// A bug in the bridge shows up as a hang; turn it into a failure with a clear message.
template <class F>
void within(std::chrono::seconds limit, F&& body) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([done, body = std::forward<F>(body)]() mutable {
    body();
    done->set_value();
  }).detach();
  if (fut.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "test body did not finish within %llds (deadlock?)\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  fut.get();
}

async::Task<int> add_after(int a, int b, std::chrono::milliseconds delay) {
  co_await async::sleep_for(delay);
  co_return a + b;
}

async::Task<std::thread::id> worker_id() {
  EXPECT_NE(async::Runtime::current(), nullptr);
  co_return std::this_thread::get_id();
}

async::Task<int> fails_at_once() {
  throw std::logic_error("task failed on purpose");
  co_return 0;
}

async::Task<int> fails_after_sleep() {
  co_await async::sleep_for(1ms);
  throw std::logic_error("task failed on purpose");
}

}  // namespace

// Where each step of a blocking call runs: the caller drives the task until it waits on
// another thread (a timer here), the workers run the rest.
async::Task<std::vector<std::thread::id>> step_threads() {
  std::vector<std::thread::id> seen{std::this_thread::get_id()};
  EXPECT_NE(async::Runtime::current(), nullptr);
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  seen.push_back(std::this_thread::get_id());
  co_await async::sleep_for(1ms);
  seen.push_back(std::this_thread::get_id());
  EXPECT_NE(async::Runtime::current(), nullptr);
  co_return seen;
}

TEST(Runtime, BlockOnFromPlainThreadDrivesTheTaskAndReturnsTheValue) {
  auto rt = make_runtime(2);
  EXPECT_EQ(async::Runtime::current(), nullptr);
  EXPECT_EQ(rt->block_on(add_after(2, 3, 5ms)), 5);
  const auto caller = std::this_thread::get_id();
  const auto seen = rt->block_on(step_threads());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], caller);
  EXPECT_EQ(seen[1], caller);  // a post made on the caller stays there
  EXPECT_NE(seen[2], caller);  // the timer's completion resumes it on a worker
  EXPECT_EQ(async::Runtime::current(), nullptr);
  // A driven step may block on the same runtime again.
  EXPECT_EQ(rt->block_on([](async::Runtime& r) -> async::Task<int> { co_return r.block_on(add_after(1, 1, 1ms)); }(*rt)),
            2);
  // The calling thread only drives: no thread is added for it.
  EXPECT_EQ(rt->live_threads(), 2u);
  EXPECT_EQ(rt->worker_count(), 2u);
}

// A post never runs inside the handler that makes it, also through a strand over a driven
// operation's executor: asio's own objects (channels, strands) rely on it.
TEST(Runtime, APostFromADrivenStepWaitsForTheStepToReturn) {
  auto rt = make_runtime(1);
  auto order = rt->block_on([]() -> async::Task<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    EXPECT_EQ(boost::asio::query(boost::asio::require(ex, boost::asio::execution::blocking.never),
                                 boost::asio::execution::blocking),
              boost::asio::execution::blocking.never);
    auto strand = boost::asio::make_strand(ex);
    std::vector<int> order;
    boost::asio::dispatch(strand, [&] {
      boost::asio::post(strand, [&] { order.push_back(2); });
      boost::asio::post(ex, [&] { order.push_back(3); });
      order.push_back(1);
    });
    co_await boost::asio::post(strand, boost::asio::use_awaitable);
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
    co_return order;
  }());
  // Both posts ran after the handler that made them; the strand's and the executor's queues
  // keep no order between each other.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], 1);
}

TEST(Runtime, TasksSpawnedByADrivenTaskGoOnAfterTheCallReturns) {
  auto rt = make_runtime(2);
  std::promise<std::thread::id> finished;
  auto child = [](std::promise<std::thread::id>& out) -> async::Task<void> {
    co_await async::sleep_for(5ms);
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    out.set_value(std::this_thread::get_id());
  };
  within(5s, [&] {
    rt->block_on([](auto child, std::promise<std::thread::id>& out) -> async::Task<void> {
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, child(out), boost::asio::detached);
      co_return;
    }(child, finished));
    // The child still waits on its timer; once the caller has left, its steps run on workers.
    EXPECT_NE(finished.get_future().get(), std::this_thread::get_id());
  });
}

// A caller blocked on a permit is woken from another thread while its task, driven on the
// caller and on no strand, may still be on its way to suspend: no wake-up may be lost,
// with or without a deadline.
TEST(Runtime, APermitReleasedFromAnotherThreadWakesABlockedCaller) {
  auto rt = make_runtime(2);
  for (bool with_deadline : {false, true}) {
    SCOPED_TRACE(with_deadline ? "with a deadline" : "without a deadline");
    // The limit is per round: a lost wake-up hangs one round for good, while on a loaded
    // machine every round is slow (each hand-off waits for a core) without any of them hanging.
    for (int round = 0; round < 300; ++round) {
      within(60s, [&] {
        auto permits = async::PermitSemaphore::create(0);
        std::thread releaser([&, round] {
          for (int spin = 0; spin < round % 50; ++spin) std::this_thread::yield();
          permits->release();
        });
        const auto deadline = with_deadline ? std::chrono::steady_clock::now() + 30s
                                            : async::PermitSemaphore::TimePoint::max();
        const auto outcome = rt->block_on(permits->acquire(nullptr, nullptr, deadline));
        releaser.join();
        ASSERT_EQ(outcome, async::PermitSemaphore::Outcome::Acquired) << round;
      });
    }
  }
}

TEST(Runtime, ZeroWorkersMeansOnePerProcessor) {
  auto rt = make_runtime(0);
  EXPECT_EQ(rt->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
  auto single = make_runtime(4, async::RuntimeFlavour::SingleThread);
  EXPECT_EQ(single->worker_count(), 1u);
}

TEST(Runtime, ExceptionsPropagateToTheCaller) {
  auto rt = make_runtime(1);
  // Thrown on a worker after a wait, and on the caller in a step it drives.
  for (bool at_once : {false, true}) {
    try {
      rt->block_on(at_once ? fails_at_once() : fails_after_sleep());
      FAIL() << "expected an exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "task failed on purpose");
    }
  }
  // The runtime is still usable afterwards.
  EXPECT_EQ(rt->block_on(add_after(1, 1, 0ms)), 2);
}

TEST(Runtime, NestedBlockOnFromTheOnlyWorkerKeepsTheRuntimeLive) {
  auto rt = make_runtime(1);
  within(10s, [&] {
    // The outer task occupies the only worker and blocks on a task of the same runtime:
    // that can only finish if a new worker took the blocked one's place.
    auto outer = [](std::shared_ptr<async::Runtime> rt) -> async::Task<int> {
      EXPECT_EQ(async::Runtime::current(), rt.get());
      int inner = rt->block_on(add_after(20, 1, 20ms));
      co_return inner * 2;
    };
    EXPECT_EQ(rt->block_on(outer(rt)), 42);
  });
  // The blocked worker retires once its handler returns: back to one worker.
  for (int i = 0; i < 12000 && rt->live_threads() != 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt->live_threads(), 1u);
  EXPECT_EQ(rt->block_on(add_after(1, 2, 1ms)), 3);
}

TEST(Runtime, BlockingInsideSingleThreadedRuntimeOffloadsOnce) {
  verided::testing::DiagCapture capture(obs::Level::Debug);
  auto single = make_runtime(1, async::RuntimeFlavour::SingleThread);
  auto multi = make_runtime(2);
  within(10s, [&] {
    auto outer = [](std::shared_ptr<async::Runtime> owning) -> async::Task<int> {
      co_return owning->block_on(add_after(40, 2, 5ms));
    };
    EXPECT_EQ(single->block_on(outer(multi)), 42);
  });
  auto events = capture.events_for("verided_vantor::sync_runtime");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Debug);
  EXPECT_EQ(events[0].message, "offloading to owning runtime");
  ASSERT_NE(events[0].field("ambient"), nullptr);
  EXPECT_EQ(*events[0].field("ambient"), "CurrentThread");
}

TEST(Runtime, SingleThreadedRuntimeBlockingOnItselfCarriesTheClearance) {
  auto single = make_runtime(1, async::RuntimeFlavour::SingleThread);
  // The verdict of the operation's first step, then that of a step after a timer.
  using Seen = std::tuple<async::ClearanceVerdict, async::ClearanceVerdict, async::CallerClearance, std::thread::id>;
  within(10s, [&] {
    auto outer = [](std::shared_ptr<async::Runtime> rt) -> async::Task<void> {
      const auto worker = std::this_thread::get_id();
      async::CallerClearanceScope scope(std::uint8_t{3});
      // The only worker blocks here; the offload thread has to drive the runtime. It
      // decides by the caller's verdict, installed in its verifier slot, while its own
      // unverified slot stays none.
      auto inner = []() -> async::Task<Seen> {
        const auto first = async::current_clearance_verdict();
        co_await async::sleep_for(1ms);
        co_return Seen{first, async::current_clearance_verdict(), async::current_caller_clearance(),
                       std::this_thread::get_id()};
      };
      auto [first, verdict, unverified, thread] = rt->block_on(inner());
      EXPECT_EQ(first, async::ClearanceVerdict::verified(3));
      EXPECT_EQ(verdict, async::ClearanceVerdict::verified(3));
      EXPECT_EQ(unverified, std::nullopt);
      EXPECT_NE(thread, worker);
      EXPECT_EQ(async::current_caller_clearance(), async::CallerClearance{3});
      // A verified Public verdict stays verified on the helper; it never becomes absent.
      async::CallerClearanceScope pub(std::uint8_t{0});
      EXPECT_EQ(std::get<1>(rt->block_on(inner())), async::ClearanceVerdict::verified(0));
      // An installed verifier decides, even over the unverified slot.
      async::ClearanceVerdictScope absent(async::ClearanceVerdict::absent());
      EXPECT_EQ(std::get<1>(rt->block_on(inner())), async::ClearanceVerdict::absent());
      co_return;
    };
    single->block_on(outer(single));
  });
  EXPECT_EQ(async::current_caller_clearance(), std::nullopt);
  EXPECT_EQ(async::current_clearance_verdict(), async::ClearanceVerdict::absent());
}

// The operation's steps run on the workers, yet each one decides by the caller's verdict,
// carried as a verdict (the worker's unverified slot stays none), and a worker's own
// clearance is back to nothing once it has run them.
TEST(Runtime, ClearanceTravelsWithEveryStepOfTheOperation) {
  auto multi = make_runtime(2);
  using Seen = std::pair<async::ClearanceVerdict, async::CallerClearance>;
  within(10s, [&] {
    auto op = []() -> async::Task<std::vector<Seen>> {
      // The first look is made in the step the caller drives, the others on workers.
      std::vector<Seen> seen{{async::current_clearance_verdict(), async::current_caller_clearance()}};
      for (int i = 0; i < 5; ++i) {
        co_await async::sleep_for(1ms);
        seen.emplace_back(async::current_clearance_verdict(), async::current_caller_clearance());
      }
      co_return seen;
    };
    async::CallerClearanceScope scope(std::uint8_t{4});
    auto seen = multi->block_on(op());
    ASSERT_EQ(seen.size(), 6u);
    for (auto [verdict, unverified] : seen) {
      EXPECT_EQ(verdict, async::ClearanceVerdict::verified(4));
      EXPECT_EQ(unverified, std::nullopt);
    }
    auto bare = []() -> async::Task<async::ClearanceVerdict> {
      co_await async::sleep_for(1ms);
      co_return async::current_clearance_verdict();
    };
    async::CallerClearanceScope none(std::nullopt);
    EXPECT_EQ(multi->block_on(bare()), async::ClearanceVerdict::absent());
  });
}

// A thread that drives a single-threaded runtime (its worker is parked in a blocking call)
// runs other tasks' handlers as well: they see no clearance of the driving caller.
TEST(Runtime, DrivingThreadLendsItsClearanceToNoOtherTask) {
  auto single = make_runtime(1, async::RuntimeFlavour::SingleThread);
  struct Bystander {
    std::atomic<bool> ran{false};
    async::ClearanceVerdict seen;
  };
  within(10s, [&] {
    auto outer = [](std::shared_ptr<async::Runtime> rt) -> async::Task<async::ClearanceVerdict> {
      auto bystander = std::make_shared<Bystander>();
      rt->spawn([](std::shared_ptr<Bystander> b) -> async::Task<void> {
        co_await async::sleep_for(1ms);
        b->seen = async::current_clearance_verdict();
        b->ran.store(true);
      }(bystander));
      async::CallerClearanceScope pii(std::uint8_t{3});
      // The only worker blocks; the offload thread drives the runtime until the bystander's
      // timer has fired on it.
      const auto own = rt->block_on([](std::shared_ptr<Bystander> b) -> async::Task<async::ClearanceVerdict> {
        while (!b->ran.load()) co_await async::sleep_for(1ms);
        co_return async::current_clearance_verdict();
      }(bystander));
      EXPECT_EQ(own, async::ClearanceVerdict::verified(3));
      co_return bystander->seen;
    };
    EXPECT_EQ(single->block_on(outer(single)), async::ClearanceVerdict::absent());
  });
}

// An installed verdict travels to the workers like the unverified slot, and decides there.
TEST(Runtime, InstalledVerdictTravelsWithTheOperation) {
  auto multi = make_runtime(2);
  within(10s, [&] {
    auto op = []() -> async::Task<std::vector<async::ClearanceVerdict>> {
      std::vector<async::ClearanceVerdict> seen;
      for (int i = 0; i < 3; ++i) {
        co_await async::sleep_for(1ms);
        seen.push_back(async::current_clearance_verdict());
      }
      co_return seen;
    };
    async::CallerClearanceScope pii(std::uint8_t{3});
    async::ClearanceVerdictScope verdict(async::ClearanceVerdict::verified(1));
    for (auto v : multi->block_on(op())) EXPECT_EQ(v, async::ClearanceVerdict::verified(1));
    async::ClearanceSlotsScope cleared({});
    for (auto v : multi->block_on(op())) EXPECT_EQ(v, async::ClearanceVerdict::absent());
  });
  EXPECT_EQ(async::current_clearance_verdict(), async::ClearanceVerdict::absent());
}

TEST(Runtime, ExceptionFromAnOffloadedTaskReachesTheCaller) {
  auto single = make_runtime(1, async::RuntimeFlavour::SingleThread);
  auto multi = make_runtime(1);
  auto outer = [](std::shared_ptr<async::Runtime> owning) -> async::Task<std::string> {
    try {
      owning->block_on(fails_after_sleep());
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  EXPECT_EQ(single->block_on(outer(multi)), "task failed on purpose");
}

TEST(Runtime, ShutdownJoinsWorkersAndReleasesWaiters) {
  auto rt = make_runtime(3);
  EXPECT_EQ(rt->live_threads(), 3u);

  // The waiter's task signals once it runs on a worker: by then the waiter is blocked in block_on.
  std::promise<void> started;
  std::promise<std::string> waiter_result;
  std::thread waiter([&] {
    try {
      rt->block_on([](std::promise<void>* started) -> async::Task<int> {
        started->set_value();
        co_return co_await add_after(1, 1, std::chrono::milliseconds(60'000));
      }(&started));
      waiter_result.set_value("completed");
    } catch (const std::runtime_error& e) {
      waiter_result.set_value(e.what());
    }
  });
  EXPECT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  within(10s, [&] { rt->shutdown(); });
  waiter.join();
  EXPECT_EQ(waiter_result.get_future().get(), "the runtime was shut down before the operation completed");
  EXPECT_EQ(rt->live_threads(), 0u);
  EXPECT_TRUE(rt->is_shut_down());

  rt->shutdown();  // idempotent
  EXPECT_THROW(rt->block_on(add_after(1, 1, 0ms)), std::runtime_error);
  std::atomic<bool> ran{false};
  rt->spawn([](std::atomic<bool>* ran) -> async::Task<void> {
    ran->store(true);
    co_return;
  }(&ran));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ran.load());
}

TEST(Runtime, ShutdownFromItsOwnWorkerDoesNotDeadlock) {
  auto rt = make_runtime(2);
  std::atomic<bool> returned{false};
  rt->spawn([](std::shared_ptr<async::Runtime> rt, std::atomic<bool>* returned) -> async::Task<void> {
    rt->shutdown();
    returned->store(true);
    co_return;
  }(rt, &returned));
  within(10s, [&] {
    while (!returned.load() || rt->live_threads() != 0) std::this_thread::sleep_for(1ms);
  });
  EXPECT_TRUE(rt->is_shut_down());
}

TEST(Runtime, SpawnedTasksRunOnAWorkerAndTheirFailuresAreLogged) {
  verided::testing::DiagCapture capture;
  auto rt = make_runtime(2);
  std::promise<std::thread::id> ran_on;
  std::promise<void> failed;
  rt->spawn([](std::promise<std::thread::id>* ran_on) -> async::Task<void> {
    ran_on->set_value(std::this_thread::get_id());
    co_return;
  }(&ran_on));
  rt->spawn([](std::promise<void>* failed) -> async::Task<void> {
    co_await async::sleep_for(1ms);  // fails after a suspension, on whichever worker resumes it
    failed->set_value();
    throw std::runtime_error("disk on fire");
  }(&failed));
  auto id = ran_on.get_future();
  ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
  ASSERT_EQ(failed.get_future().wait_for(10s), std::future_status::ready);
  within(10s, [&] {
    while (capture.events_for("verided_core::runtime").empty()) std::this_thread::sleep_for(1ms);
  });
  auto events = capture.events_for("verided_core::runtime");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, obs::Level::Error);
  EXPECT_EQ(events[0].message, "spawned task failed");
  EXPECT_EQ(*events[0].field("error"), "disk on fire");
}

TEST(Runtime, ThousandConcurrentSleepsFinishInAboutOneSleep) {
  auto rt = make_runtime(2);
  constexpr int kTasks = 1000;
  static constexpr auto kSleep = 100ms;
  std::mutex mu;
  std::condition_variable cv;
  int remaining = kTasks;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTasks; ++i) {
    rt->spawn([](std::mutex* mu, std::condition_variable* cv, int* remaining) -> async::Task<void> {
      co_await async::sleep_for(kSleep);
      std::lock_guard lock(*mu);
      if (--*remaining == 0) cv->notify_all();
    }(&mu, &cv, &remaining));
  }
  // One after another, even on both workers, the sleeps would take 50 s: the wait is the bound.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return remaining == 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kSleep);
}

TEST(Runtime, WorkerThreadNamesFitTheLinuxLimit) {
  auto rt = async::Runtime::create({async::RuntimeFlavour::MultiThread, 1, "a-very-long-runtime-name"});
  ASSERT_TRUE(rt.has_value());
  auto name = (*rt)->block_on([]() -> async::Task<std::string> {
    co_await async::sleep_for(1ms);  // from here on the task runs on the worker
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    co_return std::string(buf);
  }());
  EXPECT_EQ(name, "a-very-long-r-0");
}
