#include "ml/core/parallel_map.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/thread_runtime.hpp"
#include "ml/core/blas_threads.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::ml::core {

namespace {

std::atomic<std::size_t> g_thread_count{0};  // 0: not set, follow the numeric thread limit

// True on pool workers, and on a calling thread while it runs tasks of its own map: a map
// started there runs inline.
thread_local bool t_inside_task = false;
// Set by a SequentialScope on its thread.
thread_local bool t_sequential = false;

// One map in flight. It lives on its caller's stack; workers reach it only through the
// pool's queue (under the pool's lock) or while they run one of its indices, and the caller
// leaves only after every index is done and the job is off the queue.
struct Job {
  parallel_detail::IndexTask task;
  std::size_t n;
  std::size_t helpers_allowed;  // workers that may join, besides the caller
  std::size_t next = 0;         // under the pool's lock
  std::size_t helpers = 0;      // workers running one of its indices, under the pool's lock
  std::mutex done_mutex;
  std::condition_variable done_cv;
  std::size_t done = 0;  // under done_mutex
  // The caller's interrupt flag, read by the tasks the workers run (the caller outlives them).
  const std::atomic<bool>* interrupt = interrupt_detail::current();
};

class Pool {
 public:
  // Grows the pool to at least `workers` threads. Workers stay for the process. When the
  // system refuses a thread the pool stays as it is: a map then runs on fewer threads (on
  // its caller alone, at worst), never fails for it.
  void ensure_workers(std::size_t workers) {
    std::lock_guard lock(mutex_);
    while (started_ < workers) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error&) {
        return;
      }
      ++started_;
    }
  }

  void run(Job& job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    wake_.notify_all();
    t_inside_task = true;
    while (auto i = claim_own(job)) run_one(job, *i);
    t_inside_task = false;
    {
      std::unique_lock lock(job.done_mutex);
      job.done_cv.wait(lock, [&] { return job.done == job.n; });
    }
    std::lock_guard lock(mutex_);
    std::erase(queue_, &job);
  }

 private:
  std::optional<std::size_t> claim_own(Job& job) {
    std::lock_guard lock(mutex_);
    if (job.next >= job.n) return std::nullopt;
    return job.next++;
  }

  static void run_one(Job& job, std::size_t i) {
    job.task(i);
    finish_one(job);
  }

  static void finish_one(Job& job) {
    std::lock_guard lock(job.done_mutex);
    // Notified under the lock: the caller cannot see the last completion, return and free
    // the job before this thread has let go of it.
    if (++job.done == job.n) job.done_cv.notify_all();
  }

  void work() {
    ::verided::core::prepare_thread_runtime();
    t_inside_task = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      std::size_t index = 0;
      wake_.wait(lock, [&] { return pick(job, index); });
      lock.unlock();
      interrupt_detail::set_current(job->interrupt);
      job->task(index);
      interrupt_detail::set_current(nullptr);
      lock.lock();
      --job->helpers;
      lock.unlock();
      finish_one(*job);  // the job may be gone once this returns
      lock.lock();
    }
  }

  // Under the lock: an index of the oldest job that still has one and room for a helper.
  // Jobs whose indices are all handed out leave the queue.
  bool pick(Job*& job, std::size_t& index) {
    for (auto it = queue_.begin(); it != queue_.end();) {
      Job* j = *it;
      if (j->next >= j->n) {
        it = queue_.erase(it);
        continue;
      }
      if (j->helpers < j->helpers_allowed) {
        ++j->helpers;
        job = j;
        index = j->next++;
        return true;
      }
      ++it;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  std::size_t started_ = 0;
};

// The process's pool. A forked child has only the forking thread: the parent's pool, its
// workers gone and its lock possibly held, is left alone (still reachable, never used) and
// the child makes a new one on its first map.
std::mutex g_pool_mutex;
Pool* g_pool = nullptr;
std::vector<Pool*>* g_abandoned = nullptr;

void before_fork() {
  g_pool_mutex.lock();
  blas_threads_detail::before_fork();
}
void after_fork_in_parent() {
  blas_threads_detail::after_fork_in_parent();
  g_pool_mutex.unlock();
}
void after_fork_in_child() {
  blas_threads_detail::after_fork_in_child();
  if (g_pool != nullptr) {
    if (g_abandoned == nullptr) g_abandoned = new std::vector<Pool*>();
    g_abandoned->push_back(g_pool);
    g_pool = nullptr;
  }
  t_inside_task = false;
  g_pool_mutex.unlock();
}

Pool& pool(std::size_t workers) {
  std::lock_guard lock(g_pool_mutex);
  if (g_pool == nullptr) {
    static const bool registered =
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)registered;
    g_pool = new Pool();
  }
  g_pool->ensure_workers(workers);
  return *g_pool;
}

}  // namespace

std::size_t parallel_thread_count() {
  const std::size_t set = g_thread_count.load(std::memory_order_relaxed);
  if (set != 0) return set;
  // A worker per processor beyond those this thread may run on would only queue.
  return std::min(numeric_thread_limit(), processor_count());
}

void set_parallel_thread_count(std::size_t threads) {
  g_thread_count.store(threads, std::memory_order_relaxed);
}

SequentialScope::SequentialScope() : previous_(t_sequential) { t_sequential = true; }
SequentialScope::~SequentialScope() { t_sequential = previous_; }

namespace parallel_detail {

void run_indexed(std::size_t n, IndexTask task) {
  const std::size_t threads = std::min(parallel_thread_count(), n);
  if (t_inside_task || t_sequential || threads < 2) {
    for (std::size_t i = 0; i < n; ++i) task(i);
    return;
  }
  Job job{task, n, threads - 1};
  const SerialBlasScope serial_blas;
  pool(threads - 1).run(job);
}

}  // namespace parallel_detail

}  // namespace verided::ml::core
