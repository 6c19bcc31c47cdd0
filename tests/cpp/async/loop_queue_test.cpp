/*
 * Uses the test's own thread as the event loop that owns a LoopQueue: start() begins a coroutine
 * there, the queue's fd signals that steps are due, and run_ready() runs them. The coroutines
 * write thread ids and flags into locals of the test, passed by reference. Where work leaves the
 * thread, the test must serve the queue until an atomic flag is set before it reads those results.
 */
#include "async/loop_queue.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "async/blocking_pool.hpp"
#include "async/runtime.hpp"

namespace async = verided::async;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<async::Runtime> make_runtime() {
  auto rt = async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "lq-test"});
  EXPECT_TRUE(rt.has_value());
  return *rt;
}

std::shared_ptr<async::LoopQueue> open_queue(const async::Runtime& runtime) {
  auto queue = async::LoopQueue::open(runtime);
  EXPECT_TRUE(queue.has_value());
  return *queue;
}

// poll gives 1 when the descriptor has an event, 0 on timeout and -1 on error, so the last two
// both count as not readable. A wait of 0ms looks without blocking.
bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

// Runs the queue each time its fd signals, as an event loop's reader would, until `done`.
void serve_until(async::LoopQueue& queue, const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The short poll lets the loop look at `done` again while the fd is quiet. Running out of time
    // is not reported, so callers assert the flag afterwards.
    if (readable(queue.fd(), 100ms)) queue.run_ready();
  }
}

struct Seen {
  std::thread::id first;
  std::thread::id after;
  bool on_runtime = false;
  // Set after the plain fields, so a thread that reads true may read those too.
  std::atomic<bool> done{false};
};

}  // namespace

TEST(LoopQueue, ATaskThatNeverWaitsEndsInsideStartOnTheCaller) {
  auto rt = make_runtime();
  auto queue = open_queue(*rt);
  Seen seen;
  queue->start([](Seen& s) -> async::Task<void> {
    s.first = std::this_thread::get_id();
    s.done = true;
    co_return;
  }(seen));
  EXPECT_TRUE(seen.done);
  EXPECT_EQ(seen.first, std::this_thread::get_id());
  EXPECT_FALSE(readable(queue->fd(), 0ms));
}

TEST(LoopQueue, ABlockingCallComesBackToTheOwnerThroughTheFd) {
  auto rt = make_runtime();
  auto queue = open_queue(*rt);
  Seen seen;
  std::thread::id job_thread;
  // State comes in as parameters because the closure is a temporary: captures would dangle once
  // the coroutine resumes after start() has returned.
  queue->start([](Seen& s, std::thread::id& job) -> async::Task<void> {
    s.first = std::this_thread::get_id();
    auto call = async::blocking([&job] {
      job = std::this_thread::get_id();
      return 7;
    });
    const int got = co_await std::move(call);
    s.after = std::this_thread::get_id();
    s.on_runtime = async::Runtime::current() != nullptr;
    // A wrong result leaves `done` false, so it fails the assertion after serve_until gives up.
    s.done = got == 7;
  }(seen, job_thread));
  EXPECT_FALSE(seen.done);  // the job runs on a blocking thread
  serve_until(*queue, seen.done);
  ASSERT_TRUE(seen.done);
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(seen.first, std::this_thread::get_id());
  EXPECT_EQ(seen.after, std::this_thread::get_id());
  EXPECT_FALSE(seen.on_runtime);
}

TEST(LoopQueue, NativeWaitsAndPostedWorkGoOnTheRuntimeAndPostHandsBack) {
  auto rt = make_runtime();
  auto queue = open_queue(*rt);
  Seen timer_seen;
  Seen posted_seen;
  std::atomic<bool> handed_back{false};
  std::thread::id handed_back_on;
  queue->start([](Seen& timer, Seen& posted, std::shared_ptr<async::LoopQueue> q, std::atomic<bool>& back,
                  std::thread::id& back_on) -> async::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);  // new work goes to the workers
    posted.on_runtime = async::Runtime::current() != nullptr;
    auto nap = async::sleep_for(1ms);
    co_await std::move(nap);
    timer.on_runtime = async::Runtime::current() != nullptr;
    // Called on a worker; the callback waits for the owner's run_ready(), which serve_until calls.
    q->post([&back, &back_on] {
      back_on = std::this_thread::get_id();
      back = true;
    });
  }(timer_seen, posted_seen, queue, handed_back, handed_back_on));
  serve_until(*queue, handed_back);
  ASSERT_TRUE(handed_back);
  EXPECT_TRUE(posted_seen.on_runtime);
  EXPECT_TRUE(timer_seen.on_runtime);
  EXPECT_EQ(handed_back_on, std::this_thread::get_id());
}
