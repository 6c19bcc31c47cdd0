// The driver's own small pool of blocking threads. SQLite and MariaDB calls block, so
// they run here instead of on the runtime's workers; the awaiting coroutine resumes on
// its own executor when the call returns. Threads are started on demand (so a call
// never waits behind calls that themselves wait on a lock it holds) and end after a
// while without work. Safe to use from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/task.hpp"

namespace verided::async {

// How long a blocking job is expected to take. A worker whose task hands a Long one (a
// statement that syncs to disk or waits for a lock) to a blocking thread goes to sleep
// without first watching for more work: what its task waits for comes only when the job
// ends, and watching would take a processor from the job itself.
enum class BlockingJob { Short, Long };

// Runs `job` on a blocking thread and completes when it has returned. An exception
// thrown by the job is rethrown to the awaiting coroutine.
async::Task<void> run_blocking(std::move_only_function<void()> job, BlockingJob kind = BlockingJob::Short);

// Runs `job` on a blocking thread without waiting for it (closing, cleaning up).
void spawn_blocking(std::move_only_function<void()> job);

template <class F>
async::Task<std::invoke_result_t<F&>> blocking(F f, BlockingJob kind = BlockingJob::Short) {
  using R = std::invoke_result_t<F&>;
  auto out = std::make_shared<std::optional<R>>();
  // The job is built outside the co_await expression: g++ 12 mishandles temporaries
  // that live across a suspension point.
  std::move_only_function<void()> job = [out, f = std::move(f)]() mutable { out->emplace(f()); };
  auto task = run_blocking(std::move(job), kind);
  co_await std::move(task);
  co_return std::move(**out);
}

}  // namespace verided::async
