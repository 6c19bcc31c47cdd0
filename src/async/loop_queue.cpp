/*
 * Lets a thread that waits on a file descriptor run steps and tasks handed to it by other threads.
 * Steps gather in a locked vector, and an eventfd turns readable when the first one arrives; the
 * owner then drains them through run_ready(). start() launches a task on the calling thread with
 * an executor that runs each later hand-off inline, queues it here or sends it to the runtime's
 * io_context. A thread-local pointer marks the queue being run, and both the executor and push()
 * decide by it.
 */
#include "async/loop_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "async/internal/blocking_property.hpp"
#include "async/internal/launch_now.hpp"
#include "async/runtime.hpp"
#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "observability/diag.hpp"

namespace verided::async {

namespace asio = boost::asio;

struct LoopQueue::State {
  State(int event_fd, asio::io_context::executor_type workers) : fd(event_fd), io(std::move(workers)) {}

  // Queues a step; signals the fd when the queue was empty, unless the owner is running
  // it right now (it runs the queue until nothing is left).
  void push(std::move_only_function<void()> step);
  // Runs the queued steps, and those they queue, until none is left.
  void run_queued();
  void reset_fd() const;

  const core::UniqueFd fd;
  const asio::io_context::executor_type io;
  std::mutex mu;
  // Guarded by mu. While it is non-empty, a signal is sent or about to be, or the owner is still
  // draining; push() relies on this.
  std::vector<std::move_only_function<void()>> ready;
};

namespace {

// The queue whose steps the calling thread runs now, if any.
thread_local const LoopQueue::State* t_running = nullptr;

// Restores the previous mark on exit, so a step of one queue can run another queue and still count
// as running on its own afterwards.
class RunningHere {
 public:
  explicit RunningHere(const LoopQueue::State* state) : outer_(std::exchange(t_running, state)) {}
  ~RunningHere() { t_running = outer_; }
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;

 private:
  const LoopQueue::State* outer_;
};

// The executor of a task started on a loop queue (see the header for where it sends each
// hand-off). The queue's state is shared: a step queued for the owner carries it.
template <class Inner>
class LoopExecutor {
 public:
  LoopExecutor(std::shared_ptr<LoopQueue::State> state, Inner inner, bool never = false)
      : state_(std::move(state)), inner_(std::move(inner)), never_(never) {}

  template <class F>
  void execute(F&& f) const {
    // On the owner, a hand-off that may block runs inside this call; one that must not goes to the
    // workers, since the owner's own drain would hold it up.
    if (t_running == state_.get()) {
      if (!never_) {
        std::forward<F>(f)();
        return;
      }
      to_workers(std::forward<F>(f));
      return;
    }
    // A thread that has a current runtime passes the work on to the workers; the queue is left for
    // threads with neither mark.
    if (Runtime::current() != nullptr) {
      to_workers(std::forward<F>(f));
      return;
    }
    state_->push(std::move_only_function<void()>(std::forward<F>(f)));
  }

  template <class Property, std::enable_if_t<internal::is_blocking_property_v<Property>, int> = 0>
  asio::execution::blocking_t query(const Property&) const {
    return internal::blocking_answer(never_);
  }
  template <class Property, std::enable_if_t<!internal::is_blocking_property_v<Property>, int> = 0>
  auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }
  LoopExecutor require(asio::execution::blocking_t::never_t) const { return {state_, inner_, true}; }
  LoopExecutor require(asio::execution::blocking_t::possibly_t) const { return {state_, inner_, false}; }
  LoopExecutor prefer(asio::execution::blocking_t::never_t) const { return {state_, inner_, true}; }
  LoopExecutor prefer(asio::execution::blocking_t::possibly_t) const { return {state_, inner_, false}; }
  // Other properties change only the inner executor, possibly its type; the queue and the blocking
  // choice carry over.
  template <class Property>
  auto require(const Property& p) const
      -> LoopExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {state_, asio::require(inner_, p), never_};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> LoopExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {state_, asio::prefer(inner_, p), never_};
  }

  friend bool operator==(const LoopExecutor& a, const LoopExecutor& b) noexcept {
    return a.state_ == b.state_ && a.inner_ == b.inner_ && a.never_ == b.never_;
  }
  friend bool operator!=(const LoopExecutor& a, const LoopExecutor& b) noexcept { return !(a == b); }

 private:
  template <class F>
  void to_workers(F&& f) const {
    // Requiring blocking.never makes the io_context queue the function instead of running it
    // inside this call.
    asio::require(inner_, asio::execution::blocking.never).execute(std::forward<F>(f));
  }

  std::shared_ptr<LoopQueue::State> state_;
  Inner inner_;
  bool never_;
};

void run_step(std::move_only_function<void()>& step) {
  // Catching here keeps one failed step from dropping the rest of its batch.
  try {
    step();
  } catch (...) {
    observability::emit(observability::Level::Error, "verided_core::runtime", "loop step failed",
                        {{"error", exception_text(std::current_exception(), "unknown exception")}});
  }
  step = nullptr;  // what the step holds goes before the next one runs
}

}  // namespace

void LoopQueue::State::push(std::move_only_function<void()> step) {
  bool was_empty = false;
  {
    std::lock_guard lock(mu);
    was_empty = ready.empty();
    ready.push_back(std::move(step));
  }
  // Three pushes from another thread onto an empty queue write once: the first sees it empty, the
  // other two rely on that signal.
  if (!was_empty || t_running == this) return;
  const std::uint64_t one = 1;
  // Only a full counter refuses the write, and then the fd is readable already.
  while (::write(fd.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void LoopQueue::State::run_queued() {
  std::vector<std::move_only_function<void()>> batch;
  for (;;) {
    {
      std::lock_guard lock(mu);
      // The lock covers just the swap, so steps may post. With A and B queued and A posting C, the
      // rounds are [A, B], [C], then empty.
      batch.swap(ready);
    }
    if (batch.empty()) return;
    for (auto& step : batch) run_step(step);
    batch.clear();
  }
}

void LoopQueue::State::reset_fd() const {
  std::uint64_t count = 0;
  // One read zeroes the whole counter. At zero the non-blocking fd gives EAGAIN, which ends the
  // loop.
  while (::read(fd.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

Result<std::shared_ptr<LoopQueue>, std::string> LoopQueue::open(const Runtime& runtime) {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return unexpected(std::string(std::strerror(errno)));
  // The cast is unchecked: the runtime's executor must belong to an io_context.
  auto& context = static_cast<asio::io_context&>(asio::query(runtime.executor(), asio::execution::context));
  return std::shared_ptr<LoopQueue>(new LoopQueue(std::make_shared<State>(fd, context.get_executor())));
}

int LoopQueue::fd() const { return state_->fd.get(); }

void LoopQueue::start(Task<void> task) {
  RunningHere here(state_.get());
  asio::any_io_executor ex = LoopExecutor<asio::io_context::executor_type>(state_, state_->io);
  internal::launch_now(std::move(ex), internal::log_failure_after(std::move(task), "loop task failed"));
  // Steps pushed from this thread during the launch raised no signal, so they must be run before
  // returning.
  state_->run_queued();
}

void LoopQueue::run_ready() {
  RunningHere here(state_.get());
  // Reset comes before the drain: done after, it could swallow the signal for a step pushed just
  // after the last empty check, and later pushes would not signal either.
  state_->reset_fd();
  state_->run_queued();
}

void LoopQueue::post(std::move_only_function<void()> step) { state_->push(std::move(step)); }

bool LoopQueue::running_here() const { return t_running == state_.get(); }

}  // namespace verided::async
