#include "async/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/detail/thread_context.hpp>
#include <boost/asio/detail/thread_info_base.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async/cpu_pause.hpp"
#include "async/internal/blocking_property.hpp"
#include "async/internal/launch_now.hpp"
#include "async/internal/worker_watch.hpp"
#include "core/error.hpp"
#include "observability/diag.hpp"

namespace verided::async {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kOffloadStackSize = 2 * 1024 * 1024;
constexpr std::size_t kMaxThreadName = 15;  // Linux keeps 16 bytes with the nul
#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer watching only slows the run down.
constexpr auto kWorkerWatch = std::chrono::microseconds(0);
#else
constexpr auto kWorkerWatch = std::chrono::microseconds(50);
#endif

enum class ThreadRole { None, Worker, Driver };

// What the current thread is to the runtimes. A worker or a driver runs handlers of
// `runtime`; `replaced` marks a worker that has handed its place to a new worker and
// retires once its current handler returns.
struct ThreadContext {
  Runtime::Impl* runtime = nullptr;
  ThreadRole role = ThreadRole::None;
  bool replaced = false;
};

thread_local ThreadContext t_context;
thread_local bool t_long_job_handed_off = false;
thread_local CallerClearance t_clearance;
thread_local std::optional<ClearanceVerdict> t_verifier;

std::string worker_thread_name(std::string_view base, std::size_t index) {
  std::string suffix = fmt::format("-{}", index);
  std::size_t room = kMaxThreadName > suffix.size() ? kMaxThreadName - suffix.size() : 0;
  std::string name(base.substr(0, std::min(room, base.size())));
  name += suffix;
  if (name.size() > kMaxThreadName) name.resize(kMaxThreadName);
  return name;
}

// One caller waiting in block_on. Shared with the completion handler, so either side
// may finish first. Most operations a caller blocks on are short, so the caller first
// watches the flag for a little while and only then sleeps: a caller woken from sleep
// pays the wake-up of its thread (tens of microseconds on a virtual machine), and the
// completing worker pays a system call to wake it, which both of them skip while it is
// still watching.
struct Waiter {
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer watching only slows the run down; the handshake is the same.
  static constexpr auto kWatch = std::chrono::microseconds(0);
#else
  static constexpr auto kWatch = std::chrono::microseconds(50);
#endif

  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  bool sleeping = false;  // guarded by mu
  std::exception_ptr error;

  void finish(std::exception_ptr e) {
    std::unique_lock lock(mu);
    if (done.load(std::memory_order_relaxed)) return;
    error = std::move(e);
    done.store(true, std::memory_order_release);
    const bool wake = sleeping;
    lock.unlock();
    if (wake) cv.notify_all();
  }
  bool is_done() const { return done.load(std::memory_order_acquire); }
  void wait() {
    if (is_done()) {
      std::lock_guard lock(mu);  // pairs with finish, as below
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kWatch;
    while (!is_done()) {
      if (std::chrono::steady_clock::now() >= until) break;
      for (int i = 0; i < 32 && !is_done(); ++i) cpu_pause();
    }
    if (is_done()) {
      std::lock_guard lock(mu);  // pairs with finish: `error` is read after its writer let go
      return;
    }
    std::unique_lock lock(mu);
    sleeping = true;
    cv.wait(lock, [&] { return done.load(std::memory_order_relaxed); });
    sleeping = false;
  }
};

// An executor adaptor that installs the caller's verdict on whatever thread runs a handler
// and restores that thread's own slots afterwards. An operation spawned on it decides by its
// caller's verdict in every step, although its steps run on the runtime's workers and a
// coroutine may resume on another worker than the one it suspended on. It carries the two
// bytes of the verdict, not the caller's slots: the worker's unverified slot stays none, as
// on an offload thread.
template <class Inner>
class ClearanceExecutor {
 public:
  ClearanceExecutor(Inner inner, ClearanceVerdict verdict) : inner_(std::move(inner)), verdict_(verdict) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute([f = std::forward<F>(f), v = verdict_]() mutable {
      ClearanceSlotsScope scope({std::nullopt, v});
      std::move(f)();
    });
  }

  template <class Property>
  auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }
  template <class Property>
  auto require(const Property& p) const
      -> ClearanceExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), verdict_};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> ClearanceExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), verdict_};
  }

  ClearanceVerdict verdict() const { return verdict_; }

  friend bool operator==(const ClearanceExecutor& a, const ClearanceExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.verdict_ == b.verdict_;
  }
  friend bool operator!=(const ClearanceExecutor& a, const ClearanceExecutor& b) noexcept { return !(a == b); }

 private:
  Inner inner_;
  ClearanceVerdict verdict_;
};

// The plain thread that blocks on one operation drives that operation's first steps
// itself: handlers handed to this executor run on the caller while it waits, instead of
// each start and each step of a short operation travelling to a worker and its end
// travelling back. Only the caller feeds its own queue: a handler dispatched on the caller
// runs at once, one posted there waits for the current one to return. A handler handed
// over from any other thread (an I/O completion on a worker, a blocking thread's reply)
// goes to the runtime's queue as before, so an operation that suspends on I/O goes on
// among the workers and the caller only waits for its end; children it spawns keep every
// worker available to them.
struct DriveState {
  // Touched by the caller alone; most operations post nothing or one step here, so the
  // queue holds no memory until the first one.
  std::vector<std::move_only_function<void()>> local;
  std::size_t next = 0;  // the first step of `local` not run yet
};

thread_local DriveState* t_drive = nullptr;

// Asio keeps freed coroutine frames and handler memory for reuse on threads that run an
// io_context. A caller driving its operation runs none, so it gets such a cache of its own
// for the drive: the frames of one blocking call are the next call's.
class CallerFrames : public boost::asio::detail::thread_context {
 public:
  using Info = boost::asio::detail::thread_info_base;
  using Stack = thread_call_stack;

  // The calling thread's cache, made on first use and dropped when the thread ends; none
  // while the thread's own objects are being destroyed.
  static Info* of_this_thread() {
    if (cache_ == nullptr && !gone_) {
      static thread_local Owner owner;
      cache_ = new Info;
    }
    return cache_;
  }
  static CallerFrames* key() {
    static CallerFrames key;
    return &key;
  }

 private:
  struct Owner {
    ~Owner() {
      delete std::exchange(cache_, nullptr);
      gone_ = true;
    }
  };
  static inline thread_local Info* cache_ = nullptr;
  static inline thread_local bool gone_ = false;
};

// Sixteen bytes with an io_context executor inside, so that it and the clearance adaptor
// around it fit in an any_io_executor's own storage: the drive's address carries the
// never-blocking property in its lowest bit.
template <class Inner>
class DriveExecutor {
 public:
  DriveExecutor(Inner inner, DriveState* drive, bool never = false)
      : inner_(std::move(inner)), tagged_(reinterpret_cast<std::uintptr_t>(drive) | (never ? 1u : 0u)) {}

  template <class F>
  void execute(F&& f) const {
    if (t_drive == drive() && t_drive != nullptr) {
      if (!never()) {
        std::forward<F>(f)();
        return;
      }
      t_drive->local.emplace_back(std::forward<F>(f));
      return;
    }
    if (never())
      asio::require(inner_, asio::execution::blocking.never).execute(std::forward<F>(f));
    else
      inner_.execute(std::forward<F>(f));
  }

  template <class Property, std::enable_if_t<internal::is_blocking_property_v<Property>, int> = 0>
  asio::execution::blocking_t query(const Property&) const {
    return internal::blocking_answer(never());
  }
  template <class Property, std::enable_if_t<!internal::is_blocking_property_v<Property>, int> = 0>
  auto query(const Property& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }
  DriveExecutor require(asio::execution::blocking_t::never_t) const { return {inner_, drive(), true}; }
  DriveExecutor require(asio::execution::blocking_t::possibly_t) const { return {inner_, drive(), false}; }
  DriveExecutor prefer(asio::execution::blocking_t::never_t) const { return {inner_, drive(), true}; }
  DriveExecutor prefer(asio::execution::blocking_t::possibly_t) const { return {inner_, drive(), false}; }
  template <class Property>
  auto require(const Property& p) const
      -> DriveExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), drive(), never()};
  }
  template <class Property>
  auto prefer(const Property& p) const
      -> DriveExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), drive(), never()};
  }

  friend bool operator==(const DriveExecutor& a, const DriveExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.tagged_ == b.tagged_;
  }
  friend bool operator!=(const DriveExecutor& a, const DriveExecutor& b) noexcept { return !(a == b); }

 private:
  DriveState* drive() const { return reinterpret_cast<DriveState*>(tagged_ & ~std::uintptr_t{1}); }
  bool never() const { return (tagged_ & 1u) != 0; }

  Inner inner_;
  std::uintptr_t tagged_;
};

// Held in an any_io_executor's own storage (three words), not on the heap.
static_assert(sizeof(ClearanceExecutor<DriveExecutor<asio::io_context::executor_type>>) <= 3 * sizeof(void*));

// An operation whose end, value or exception, finishes the caller's waiter on whichever
// thread ran the last step. co_spawn keeps copies of an exception that ends its task in its
// own frame and handler until after the handler has run, and would drop them on the worker
// while the caller handles the error; an operation that ends here never hands it one, so
// the caller holds the only reference to its exception.
Task<void> finish_waiter_when_done(Task<void> task, std::shared_ptr<Waiter> w) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  w->finish(std::move(error));
}

// The same, as the bottom of an Asio thread of execution for the blocking caller.
internal::EntryPoint finish_waiter_after(Task<void> task, std::shared_ptr<Waiter> w) {
  Task<void> finishing = finish_waiter_when_done(std::move(task), std::move(w));
  co_await std::move(finishing);
}

// Starts the operation on the calling thread at once, as the drive's first step: the
// hand-offs co_spawn adds through the type-erased executor were most of a short blocking
// call's cost.
void launch_on_caller(asio::any_io_executor ex, Task<void> task, const std::shared_ptr<Waiter>& w) {
  internal::launch_now(std::move(ex), finish_waiter_after(std::move(task), w));
}

// Starts a detached task on the calling worker at once. co_spawn would post the task's end
// to the executor to run its completion handler: for a detached task that handler does
// nothing, yet the post wakes an idle worker each time (a stream's read-ahead paid it on
// every batch).
void launch_detached(asio::any_io_executor ex, Task<void> task) {
  internal::launch_now(std::move(ex), internal::log_failure_after(std::move(task), "spawned task failed"));
}

std::exception_ptr shut_down_error() {
  return std::make_exception_ptr(
      std::runtime_error("the runtime was shut down before the operation completed"));
}

}  // namespace

internal::EntryPoint internal::log_failure_after(Task<void> task, const char* failure) {
  try {
    co_await std::move(task);
  } catch (...) {
    observability::emit(observability::Level::Error, "verided_core::runtime", failure,
                        {{"error", exception_text(std::current_exception(), "unknown exception")}});
  }
}

std::string_view flavour_name(RuntimeFlavour flavour) {
  return flavour == RuntimeFlavour::MultiThread ? "MultiThread" : "CurrentThread";
}

struct Runtime::Impl : std::enable_shared_from_this<Runtime::Impl> {
  explicit Impl(RuntimeOptions opts)
      : options(std::move(opts)),
        ioc(),
        guard(asio::make_work_guard(ioc)) {}

  RuntimeOptions options;
  std::size_t workers = 0;
  std::atomic<Runtime*> owner{nullptr};
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;

  mutable std::mutex mu;
  bool stopped = false;
  std::size_t next_index = 0;
  std::list<std::thread> threads;                  // started and not yet joined
  std::vector<std::thread::id> exited;             // retired workers awaiting their join
  std::list<std::shared_ptr<Waiter>> waiters;      // callers waiting in block_on
  std::atomic<std::size_t> live{0};
  // Workers of this runtime blocked in an offloaded call: callers must drive it
  // themselves, or nothing might run.
  std::atomic<int> parked{0};

  std::mutex shutdown_mu;  // serialises shutdown for callers that are not workers

  static void worker_main(std::shared_ptr<Impl> self, std::string name) {
    pthread_setname_np(pthread_self(), name.c_str());
    t_context = ThreadContext{self.get(), ThreadRole::Worker, false};
    for (;;) {
      std::size_t ran = self->run_next();
      if (t_context.replaced || ran == 0) break;
    }
    t_context = ThreadContext{};
    self->live.fetch_sub(1);
    std::lock_guard lock(self->mu);
    self->exited.push_back(std::this_thread::get_id());
  }

  // Runs one handler; 0 once the runtime is stopped. A worker that finds nothing to run
  // keeps looking for a little while before it sleeps: work often follows at once (the
  // next step of a caller blocking on one operation after another, a continuation another
  // worker posts), and a sleeping worker only gets it after the system call that wakes it
  // and its own wake-up, each of them often longer than the work. Not after its last
  // handler handed a long job to a blocking thread: the work that follows is that job's
  // continuation.
  std::size_t run_next() {
    if (internal::take_long_job_handed_off()) return ioc.run_one();
    if constexpr (kWorkerWatch.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + kWorkerWatch;
      do {
        if (std::size_t ran = ioc.poll_one()) return ran;
        if (ioc.stopped()) return 0;
        for (int i = 0; i < 32; ++i) cpu_pause();
      } while (std::chrono::steady_clock::now() < until);
    }
    return ioc.run_one();
  }

  // Joins workers that retired after handing over their place.
  void reap_locked() {
    for (auto id : exited) {
      auto it = std::find_if(threads.begin(), threads.end(),
                             [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads.end() && id != std::this_thread::get_id()) {
        it->join();
        threads.erase(it);
      }
    }
    std::erase_if(exited, [&](std::thread::id id) {
      return std::none_of(threads.begin(), threads.end(),
                          [&](const std::thread& t) { return t.get_id() == id; });
    });
  }

  Result<void, std::string> start_worker_locked() {
    reap_locked();
    std::string name = worker_thread_name(options.thread_name, next_index++);
    try {
      live.fetch_add(1);
      threads.emplace_back(&Impl::worker_main, shared_from_this(), std::move(name));
    } catch (const std::system_error& e) {
      live.fetch_sub(1);
      return unexpected(std::string(e.what()));
    }
    return {};
  }

  // A waiter for one blocking call; refused once the runtime is shut down.
  std::shared_ptr<Waiter> new_waiter() const {
    if (is_stopped()) throw std::runtime_error("the runtime is shut down");
    return std::make_shared<Waiter>();
  }

  void unregister_waiter(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu);
    waiters.remove(w);
  }

  // Runs the task on this runtime and waits for it. When the runtime has no worker of its
  // own, or a worker of it is parked in an offloaded call (all of them may be), the
  // calling thread drives the io_context itself until the task is done.
  void run_and_wait(Task<void> task) {
    if (options.caller_driven || parked.load() > 0) {
      drive_context_and_wait(std::move(task));
      return;
    }
    auto w = new_waiter();
    spawn_carrying(ioc.get_executor(), verdict_to_carry(), std::move(task), w);
    wait_for_end(w, watch_unless_done(w));
  }

  // The caller runs the task's first step, then the io_context until the task is done.
  void drive_context_and_wait(Task<void> task) {
    auto w = new_waiter();
    bool watched = false;
    {
      const std::optional<ClearanceVerdict> verdict = verdict_to_carry();
      // Driving runs other callers' handlers on this thread too: they must not see this
      // caller's clearance, which its own operation already carries.
      ClearanceSlotsScope unattended({});
      ThreadContext saved = t_context;
      t_context = ThreadContext{this, ThreadRole::Driver, false};
      launch_carrying(ioc.get_executor(), verdict, std::move(task), w);
      watched = watch_unless_done(w);
      // Another driver may run our completion, so poll with a short timeout instead of
      // blocking in run_one indefinitely.
      while (!w->is_done() && !ioc.stopped()) ioc.run_one_for(std::chrono::milliseconds(5));
      t_context = saved;
    }
    wait_for_end(w, watched);
  }

  // Runs the task for a plain thread that waits for it: the caller drives the task's steps
  // that need no other thread (DriveExecutor above) and then waits for the rest, which the
  // workers run. A runtime whose workers may all be parked in offloaded calls, or one that
  // has none, takes the path above, where the caller drives the whole io_context.
  void drive_and_wait(Task<void> task) {
    if (options.caller_driven || parked.load() > 0) {
      drive_context_and_wait(std::move(task));
      return;
    }
    auto w = new_waiter();
    {
      const std::optional<ClearanceVerdict> verdict = verdict_to_carry();
      // The steps see the verdict their executor installs, never the caller's own slots.
      ClearanceSlotsScope unattended({});
      DriveState drive;
      DriveScope driving(this, &drive);
      launch_carrying(DriveExecutor(ioc.get_executor(), &drive), verdict, std::move(task), w);
      driving.run_local();
    }
    wait_for_end(w, watch_unless_done(w));
  }

  // Lists the caller for a shutdown to release unless its operation is over already (an
  // operation done in its first steps never needs that); true when listed. A runtime shut
  // down meanwhile releases the caller at once.
  bool watch_unless_done(const std::shared_ptr<Waiter>& w) {
    const bool watched = !w->is_done() && watch_waiter(w);
    if (!watched && !w->is_done()) w->finish(shut_down_error());
    return watched;
  }

  // Waits for the operation's end and passes on its exception, taken out of the waiter: the
  // worker may drop the last reference to the waiter after the caller has handled the error,
  // and the exception's own reference count (in the uninstrumented C++ runtime) must not be
  // shared with that thread.
  void wait_for_end(const std::shared_ptr<Waiter>& w, bool watched) {
    w->wait();
    if (watched) unregister_waiter(w);
    if (std::exception_ptr error = std::exchange(w->error, nullptr)) std::rethrow_exception(std::move(error));
  }

  // The caller's verdict, which travels with its operation to every thread that runs a
  // step of it; none when the caller's slots are empty (the operation needs no adaptor).
  static std::optional<ClearanceVerdict> verdict_to_carry() {
    if (current_clearance_slots().empty()) return std::nullopt;
    return current_clearance_verdict();
  }

  // Runs the first step of the caller's task on this thread now, in `verdict`'s clearance,
  // and its later steps on `ex`, carrying `verdict`; its end finishes `w`.
  template <class Executor>
  static void launch_carrying(Executor ex, std::optional<ClearanceVerdict> verdict, Task<void> task,
                              const std::shared_ptr<Waiter>& w) {
    if (!verdict) {
      launch_on_caller(std::move(ex), std::move(task), w);
      return;
    }
    ClearanceSlotsScope first_step({std::nullopt, *verdict});
    launch_on_caller(ClearanceExecutor(std::move(ex), *verdict), std::move(task), w);
  }

  // Starts the caller's task on `ex`, carrying `verdict`; its end finishes `w`.
  template <class Executor>
  static void spawn_carrying(Executor ex, std::optional<ClearanceVerdict> verdict, Task<void> task,
                             const std::shared_ptr<Waiter>& w) {
    if (verdict)
      asio::co_spawn(ClearanceExecutor(std::move(ex), *verdict), finish_waiter_when_done(std::move(task), w),
                     asio::detached);
    else
      asio::co_spawn(std::move(ex), finish_waiter_when_done(std::move(task), w), asio::detached);
  }

  bool is_stopped() const {
    std::lock_guard lock(mu);
    return stopped;
  }

  // Lists a caller that waits for the rest of its operation, for a shutdown to release;
  // false when the runtime is already shut down.
  bool watch_waiter(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu);
    if (stopped) return false;
    waiters.push_back(w);
    return true;
  }

  // Makes the calling thread the driver of one operation for its lifetime, and runs what the
  // operation's steps posted to it until nothing is left.
  class DriveScope {
   public:
    DriveScope(Impl* runtime, DriveState* drive)
        : runtime_(runtime), drive_(drive), outer_(std::exchange(t_drive, drive)), saved_(t_context) {
      t_context = ThreadContext{runtime, ThreadRole::Driver, false};
      if (boost::asio::detail::thread_context::top_of_thread_call_stack() == nullptr)
        if (CallerFrames::Info* cache = CallerFrames::of_this_thread()) frames_.emplace(CallerFrames::key(), *cache);
    }
    ~DriveScope() {
      t_drive = outer_;
      t_context = saved_;
      // Left only by an exception from a step: what is still queued goes to the workers.
      auto& local = drive_->local;
      for (std::size_t i = drive_->next; i < local.size(); ++i) asio::post(runtime_->ioc, std::move(local[i]));
    }
    DriveScope(const DriveScope&) = delete;
    DriveScope& operator=(const DriveScope&) = delete;

    void run_local() {
      auto& local = drive_->local;
      while (drive_->next < local.size()) {
        auto step = std::move(local[drive_->next++]);
        step();
      }
      local.clear();
      drive_->next = 0;
    }

   private:
    Impl* runtime_;
    DriveState* drive_;
    DriveState* outer_;
    ThreadContext saved_;
    std::optional<CallerFrames::Stack::context> frames_;
  };

  void shutdown() {
    const bool on_own_worker = t_context.runtime == this && t_context.role == ThreadRole::Worker;
    std::unique_lock serial(shutdown_mu, std::defer_lock);
    if (!on_own_worker) serial.lock();

    std::list<std::thread> to_join;
    std::list<std::shared_ptr<Waiter>> to_fail;
    {
      std::lock_guard lock(mu);
      if (!stopped) {
        stopped = true;
        guard.reset();
        ioc.stop();
      }
      to_join = std::move(threads);
      threads.clear();
      exited.clear();
      to_fail = std::move(waiters);
      waiters.clear();
    }
    // Waiters first: a worker blocked in block_on on this runtime would otherwise never
    // let its join finish.
    for (auto& w : to_fail) w->finish(shut_down_error());
    for (auto& t : to_join) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
};

Runtime::Runtime(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner.store(this);
}

Runtime::~Runtime() {
  shutdown();
  impl_->owner.store(nullptr);
}

Result<std::shared_ptr<Runtime>, RuntimeError> Runtime::create(RuntimeOptions options) {
  std::size_t workers = 1;
  if (options.caller_driven) {
    options.flavour = RuntimeFlavour::SingleThread;
    workers = 0;
  } else if (options.flavour == RuntimeFlavour::MultiThread) {
    workers = options.worker_threads;
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  }
  auto impl = std::make_shared<Impl>(std::move(options));
  impl->workers = workers;
  std::shared_ptr<Runtime> rt(new Runtime(impl));
  std::string failure;
  {
    std::lock_guard lock(impl->mu);
    for (std::size_t i = 0; i < workers && failure.empty(); ++i)
      if (auto started = impl->start_worker_locked(); !started) failure = started.error();
  }
  if (!failure.empty()) {
    rt.reset();  // shuts down the workers already started
    return unexpected(RuntimeError{fmt::format("failed to start runtime worker thread: {}", failure)});
  }
  return rt;
}

RuntimeFlavour Runtime::flavour() const { return impl_->options.flavour; }
std::size_t Runtime::worker_count() const { return impl_->workers; }
std::size_t Runtime::live_threads() const { return impl_->live.load(); }

bool Runtime::is_shut_down() const { return impl_->is_stopped(); }

void Runtime::shutdown() { impl_->shutdown(); }

asio::any_io_executor Runtime::executor() const { return impl_->ioc.get_executor(); }

Runtime* Runtime::current() {
  return t_context.runtime ? t_context.runtime->owner.load() : nullptr;
}

std::optional<RuntimeFlavour> Runtime::ambient_flavour() {
  if (t_context.runtime == nullptr) return std::nullopt;
  return t_context.runtime->options.flavour;
}

void Runtime::spawn(Task<void> task) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return;
  // One hand-off, to whichever worker takes the start; the task's end is handled where it
  // happens (see launch_detached).
  asio::post(impl_->ioc, [ex = impl_->ioc.get_executor(), task = std::move(task)]() mutable {
    launch_detached(std::move(ex), std::move(task));
  });
}

namespace {

struct OffloadJob {
  Runtime::Impl* owning;
  Task<void> task;
  ClearanceVerdict verdict;
  std::exception_ptr error;
};

void* offload_main(void* arg) {
  auto* job = static_cast<OffloadJob*>(arg);
  // The helper decides by the caller's verdict alone; its unverified slot stays none.
  ClearanceVerdictScope scope(job->verdict);
  try {
    job->owning->run_and_wait(std::move(job->task));
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void Runtime::run_to_completion(Task<void> task) {
  Impl* ambient = t_context.runtime;

  // Case 1: no runtime context on this thread; the workers run the task while we wait.
  if (ambient == nullptr) {
    impl_->drive_and_wait(std::move(task));
    return;
  }

  // Case 2: a worker of a multi-threaded runtime. A new worker takes this thread's place
  // first, so the ambient runtime keeps running its other tasks (among them, possibly,
  // the very task we wait for).
  if (ambient->options.flavour == RuntimeFlavour::MultiThread) {
    if (t_context.role == ThreadRole::Worker && !t_context.replaced) {
      std::lock_guard lock(ambient->mu);
      if (!ambient->stopped) {
        if (auto started = ambient->start_worker_locked(); !started)
          throw std::runtime_error(fmt::format("OS can't spawn worker thread: {}", started.error()));
        t_context.replaced = true;
      }
    }
    impl_->run_and_wait(std::move(task));
    return;
  }

  // Case 3: inside a single-threaded runtime, which cannot run anything while this
  // thread blocks.
  run_offloaded(std::move(task));
}

// A scoped helper thread runs the task on this runtime while the calling thread, inside
// some runtime, waits for it without yielding to that runtime.
void Runtime::run_offloaded(Task<void> task) {
  Impl* ambient = t_context.runtime;
  if (ambient == nullptr) {
    impl_->run_and_wait(std::move(task));
    return;
  }
  observability::emit(observability::Level::Debug, "verided_vantor::sync_runtime",
                      "offloading to owning runtime",
                      {{"ambient", std::string(flavour_name(ambient->options.flavour))}});
  OffloadJob job{impl_.get(), std::move(task), current_clearance_verdict(), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kOffloadStackSize);
  ambient->parked.fetch_add(1);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &offload_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ambient->parked.fetch_sub(1);
    throw std::runtime_error(fmt::format("failed to spawn thread: {}", std::system_category().message(rc)));
  }
  pthread_join(thread, nullptr);
  ambient->parked.fetch_sub(1);
  if (job.error) std::rethrow_exception(job.error);
}

asio::any_io_executor with_verdict_of(const asio::any_io_executor& current, asio::any_io_executor base) {
  // The two shapes a blocking call gives its operation's executor when it carries a verdict.
  using Workers = asio::io_context::executor_type;
  std::optional<ClearanceVerdict> verdict;
  if (const auto* driven = current.target<ClearanceExecutor<DriveExecutor<Workers>>>())
    verdict = driven->verdict();
  else if (const auto* plain = current.target<ClearanceExecutor<Workers>>())
    verdict = plain->verdict();
  if (!verdict) return base;
  return ClearanceExecutor(std::move(base), *verdict);
}

Task<void> sleep_for(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace internal {

void note_long_job_handed_off() { t_long_job_handed_off = true; }
bool take_long_job_handed_off() { return std::exchange(t_long_job_handed_off, false); }

}  // namespace internal

CallerClearance current_caller_clearance() { return t_clearance; }

CallerClearanceScope::CallerClearanceScope(CallerClearance clearance) : previous_(t_clearance) {
  t_clearance = clearance;
}

CallerClearanceScope::~CallerClearanceScope() { t_clearance = previous_; }

CallerClearance replace_caller_clearance(CallerClearance clearance) { return std::exchange(t_clearance, clearance); }

ClearanceVerdict current_clearance_verdict() {
  if (t_verifier) return *t_verifier;
  if (t_clearance && *t_clearance != 255) return ClearanceVerdict::verified(*t_clearance);
  return ClearanceVerdict::absent();
}

ClearanceVerdictScope::ClearanceVerdictScope(ClearanceVerdict verdict) : previous_(t_verifier) {
  t_verifier = verdict;
}

ClearanceVerdictScope::~ClearanceVerdictScope() { t_verifier = previous_; }

ClearanceSlots current_clearance_slots() { return ClearanceSlots{t_clearance, t_verifier}; }

ClearanceSlotsScope::ClearanceSlotsScope(ClearanceSlots slots) : previous_(current_clearance_slots()) {
  t_clearance = slots.unverified;
  t_verifier = slots.verifier;
}

ClearanceSlotsScope::~ClearanceSlotsScope() {
  t_clearance = previous_.unverified;
  t_verifier = previous_.verifier;
}

}  // namespace verided::async
