// The ML library's data-parallel pool: one ordered parallel map. parallel_map(n, f) runs
// f(0) ... f(n - 1) on the pool's workers and the calling thread and returns the results in
// input order, or the error of the first failing index in input order; every index runs to
// its end even when another fails, so which error is reported never depends on timing.
//
// A map started from inside a task (a fold whose estimator runs a map of its own) runs its
// items inline on that thread, in order. The pool starts its workers on first use and keeps
// them for the process; a child process forked after parallel work starts a fresh pool of
// its own on its first map. Several threads may run maps at once; f is called from several
// threads at once and must only read what it shares.
//
// Results do not depend on the thread count, provided each task's result depends only on
// its index: a task that needs randomness takes a seed drawn before the map starts
// (parallel_map_seeded), never a draw from a generator shared between tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::core {

// How many threads a map uses, the calling thread included (at least 1): the count set
// below, else the numeric thread limit read at each fan-out (blas_threads.hpp: the
// environment, OpenBLAS's setting, threadpoolctl's limits), at most the processors this
// thread may run on.
std::size_t parallel_thread_count();
// Changes the count for maps started afterwards; 0 means the numeric thread limit again, 1
// runs every map on its calling thread.
void set_parallel_thread_count(std::size_t threads);

// While one lives, every map this thread starts runs its items inline on this thread, in
// order, whatever the thread count. For work whose items call back into something only the
// calling thread may enter (an embedding interpreter whose lock the caller holds). Scopes
// nest; each restores what it found.
class SequentialScope {
 public:
  SequentialScope();
  ~SequentialScope();
  SequentialScope(const SequentialScope&) = delete;
  SequentialScope& operator=(const SequentialScope&) = delete;

 private:
  bool previous_;
};

namespace parallel_detail {

// A borrowed callable void(std::size_t), cheap to copy; the callable outlives the call.
class IndexTask {
 public:
  template <class F>
  explicit IndexTask(F& f)
      : object_(&f), call_([](void* object, std::size_t i) { (*static_cast<F*>(object))(i); }) {}
  void operator()(std::size_t i) const { call_(object_, i); }

 private:
  void* object_;
  void (*call_)(void*, std::size_t);
};

// Calls task(i) once for every i in [0, n) and returns when all calls have returned. The
// calls run on the pool and on the calling thread, or all inline in index order when the
// caller is itself a pool task, the count is 1 or n < 2. task must not throw.
void run_indexed(std::size_t n, IndexTask task);

template <class R>
struct ResultTraits;
template <class T, class E>
struct ResultTraits<Result<T, E>> {
  using Value = T;
  using Error = E;
};

}  // namespace parallel_detail

// f(i) for i in [0, n) returning Result<T, E>: the n values in index order, or the first
// error in index order. An exception thrown by a task is caught there and rethrown here
// when its index is the first failing one. With E = MlError, an item that would start after
// an interrupt request (interrupt.hpp) is not run and fails with interrupted_error(0).
template <class F>
auto parallel_map(std::size_t n, F&& f)
    -> Result<std::vector<typename parallel_detail::ResultTraits<
                  std::invoke_result_t<F&, std::size_t>>::Value>,
              typename parallel_detail::ResultTraits<
                  std::invoke_result_t<F&, std::size_t>>::Error> {
  using R = std::invoke_result_t<F&, std::size_t>;
  using T = typename parallel_detail::ResultTraits<R>::Value;
  static_assert(!std::is_void_v<T>, "parallel_map collects values");

  std::vector<std::optional<R>> slots(n);
  std::vector<std::exception_ptr> thrown(n);
  auto body = [&](std::size_t i) {
    try {
      if constexpr (std::is_same_v<typename parallel_detail::ResultTraits<R>::Error, MlError>) {
        if (interrupt_requested()) {
          slots[i].emplace(unexpected(interrupted_error(0)));
          return;
        }
      }
      slots[i].emplace(f(i));
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  };
  parallel_detail::run_indexed(n, parallel_detail::IndexTask(body));

  std::vector<T> values;
  values.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    R& slot = *slots[i];
    if (!slot) return unexpected(std::move(slot.error()));
    values.push_back(std::move(*slot));
  }
  return values;
}

// As parallel_map, with f(i, seed): the n seeds are drawn from `rng` (one next_u64 each, in
// index order) before any task starts, so the seeds and the results are the same at every
// thread count.
template <class F>
auto parallel_map_seeded(std::size_t n, ChaChaRng& rng, F&& f) {
  std::vector<std::uint64_t> seeds(n);
  for (auto& seed : seeds) seed = rng.next_u64();
  return parallel_map(n, [&](std::size_t i) { return f(i, seeds[i]); });
}

}  // namespace verided::ml::core
