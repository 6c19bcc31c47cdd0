#include "async/blocking_pool.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/internal/worker_watch.hpp"

namespace verided::async {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kMaxThreads = 64;
constexpr auto kIdleLinger = std::chrono::seconds(30);

class BlockingThreads {
 public:
  void submit(std::move_only_function<void()> job) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_ < kMaxThreads) {
      ++threads_;
      try {
        std::thread(&BlockingThreads::worker, this).detach();
      } catch (...) {
        --threads_;
        if (threads_ == 0) throw;  // nothing would ever run the job
      }
    }
    lock.unlock();
    cv_.notify_one();
  }

 private:
  void worker() {
    pthread_setname_np(pthread_self(), "verided-sqlblk");
    std::unique_lock lock(mu_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, kIdleLinger, [&] { return !jobs_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release what the job holds before waiting again
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// Never destroyed: detached threads may still wait on it while the process exits.
BlockingThreads& threads() {
  static BlockingThreads* instance = new BlockingThreads();
  return *instance;
}

}  // namespace

// Hands a finished job's continuation back to its execution context. A blocking thread
// posts from outside that context, so the context may be going away meanwhile (its owner
// saw the operation finish and dropped the runtime while this thread was still inside
// `post`). The context's PostGate closes before the context goes away and waits for a post
// under way; a continuation that finds it closed is never run or destroyed (its frames
// belong to the dead context).
struct GateState {
  std::mutex mu;
  bool closed = false;
};

class PostGate final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit PostGate(asio::execution_context& context) : service(context) {}
  const std::shared_ptr<GateState> state = std::make_shared<GateState>();

 private:
  void shutdown() override {
    std::lock_guard lock(state->mu);
    state->closed = true;
  }
};

async::Task<void> run_blocking(std::move_only_function<void()> job, BlockingJob kind) {
  auto error = std::make_shared<std::exception_ptr>();
  // Named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  auto initiate = [&job, error, kind](auto handler) {
    // Runs on the awaiting coroutine's thread, as the coroutine suspends.
    if (kind == BlockingJob::Long) internal::note_long_job_handed_off();
    auto ex = asio::get_associated_executor(handler);
    // Taken here, on the context's own thread, so the gate is older than nothing it guards.
    std::shared_ptr<GateState> gate = asio::use_service<PostGate>(asio::query(ex, asio::execution::context)).state;
    threads().submit([job = std::move(job), error, gate, ex, h = std::move(handler)]() mutable {
      try {
        job();
      } catch (...) {
        *error = std::current_exception();
      }
      // The executor copy goes with the handler, under the gate: it too may refer to the
      // context (a strand's state, for one).
      auto target = std::move(ex);
      std::lock_guard lock(gate->mu);
      if (gate->closed) {
        new std::pair(std::move(target), std::move(h));  // deliberately kept: see PostGate
        return;
      }
      asio::post(target, std::move(h));
      target = decltype(target)();
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                         asio::use_awaitable);
  if (*error) std::rethrow_exception(*error);
}

void spawn_blocking(std::move_only_function<void()> job) {
  threads().submit([job = std::move(job)]() mutable {
    try {
      job();
    } catch (...) {
    }
  });
}

}  // namespace verided::async
