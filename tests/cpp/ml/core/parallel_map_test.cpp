#include "ml/core/parallel_map.hpp"

#include <cblas.h>
#include "ml/core/interrupt.hpp"
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace verided::ml::core {
namespace {

// Restores the process-wide thread count a test changes.
class ThreadCount {
 public:
  explicit ThreadCount(std::size_t threads) : saved_(parallel_thread_count()) {
    set_parallel_thread_count(threads);
  }
  ~ThreadCount() { set_parallel_thread_count(saved_); }

 private:
  std::size_t saved_;
};

// Work that takes longer for some indices than others, so that completion order differs
// from input order when several threads run.
double uneven_work(std::size_t i) {
  double acc = 0;
  const std::size_t rounds = (i * 7919) % 5000;
  for (std::size_t k = 0; k < rounds; ++k) acc += std::sin(static_cast<double>(k + i));
  return acc;
}

constexpr std::size_t kThreadCounts[] = {1, 2, 3, 8};

TEST(ParallelMapTest, ResultsComeInInputOrderAtEveryThreadCount) {
  std::vector<double> expected;
  for (std::size_t i = 0; i < 300; ++i) expected.push_back(uneven_work(i) + static_cast<double>(i));
  for (std::size_t threads : kThreadCounts) {
    ThreadCount count(threads);
    for (std::size_t n : {0, 1, 2, 300}) {
      auto r = parallel_map(n, [](std::size_t i) -> Result<double, std::string> {
        return uneven_work(i) + static_cast<double>(i);
      });
      ASSERT_TRUE(r) << threads;
      EXPECT_EQ(*r, std::vector<double>(expected.begin(), expected.begin() + n))
          << threads << " threads, n " << n;
    }
  }
}

TEST(ParallelMapTest, FirstErrorInInputOrderAfterEveryTaskHasRun) {
  for (std::size_t threads : kThreadCounts) {
    ThreadCount count(threads);
    std::atomic<std::size_t> ran{0};
    std::atomic<bool> later_failed{false};
    auto r = parallel_map(12, [&](std::size_t i) -> Result<int, std::string> {
      ++ran;
      if (i == 3) {
        // With several threads, index 9 fails first in time; 3 is still the one reported.
        if (threads > 1) {
          while (!later_failed.load()) std::this_thread::yield();
        }
        return unexpected(std::string("three"));
      }
      if (i == 9) {
        later_failed = true;
        return unexpected(std::string("nine"));
      }
      return static_cast<int>(i);
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "three") << threads;
    EXPECT_EQ(ran.load(), 12u) << threads;
  }
}

TEST(ParallelMapTest, ThrownExceptionOfTheFirstFailingIndexIsRethrown) {
  ThreadCount count(4);
  auto run = [] {
    return parallel_map(20, [](std::size_t i) -> Result<int, std::string> {
      if (i == 5) return unexpected(std::string("error at 5"));
      if (i == 2) throw std::runtime_error("thrown at 2");
      if (i == 11) throw std::logic_error("thrown at 11");
      return 0;
    });
  };
  EXPECT_THROW(run(), std::runtime_error);
}

TEST(ParallelMapTest, NestedMapsRunInlineOnTheirTaskThread) {
  ThreadCount count(4);
  auto r = parallel_map(8, [](std::size_t i) -> Result<std::vector<std::size_t>, std::string> {
    const auto outer = std::this_thread::get_id();
    auto inner = parallel_map(50, [&](std::size_t j) -> Result<std::size_t, std::string> {
      if (std::this_thread::get_id() != outer) return unexpected(std::string("left its thread"));
      return i * 100 + j;
    });
    if (!inner) return unexpected(inner.error());
    return *inner;
  });
  ASSERT_TRUE(r) << r.error();
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_EQ((*r)[i].size(), 50u);
    EXPECT_EQ((*r)[i][49], i * 100 + 49);
  }
}

TEST(ParallelMapTest, SequentialScopeKeepsEveryItemOnTheCallingThreadUntilItEnds) {
  ThreadCount count(4);
  const auto caller = std::this_thread::get_id();
  auto on_caller = [&](std::size_t) -> Result<bool, std::string> { return std::this_thread::get_id() == caller; };
  {
    SequentialScope outer;
    {
      SequentialScope inner;
    }
    auto r = parallel_map(64, on_caller);  // the inner scope's end restored the outer one
    ASSERT_TRUE(r);
    for (bool same : *r) EXPECT_TRUE(same);
  }
  std::atomic<bool> elsewhere{false};
  auto r = parallel_map(64, [&](std::size_t) -> Result<int, std::string> {
    if (std::this_thread::get_id() != caller) elsewhere = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 0;
  });
  ASSERT_TRUE(r);
  EXPECT_TRUE(elsewhere.load());  // after the scope the pool takes part again
}

TEST(ParallelMapTest, SeedsAreDrawnInOrderBeforeTheTasks) {
  std::vector<std::uint64_t> expected;
  ChaChaRng reference = make_rng(7);
  for (int i = 0; i < 64; ++i) expected.push_back(reference.next_u64() ^ static_cast<std::uint64_t>(i));
  const std::uint64_t after_seeds = reference.next_u64();
  for (std::size_t threads : kThreadCounts) {
    ThreadCount count(threads);
    ChaChaRng rng = make_rng(7);
    auto r = parallel_map_seeded(64, rng, [](std::size_t i, std::uint64_t seed)
                                              -> Result<std::uint64_t, std::string> {
      return seed ^ static_cast<std::uint64_t>(i);
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, expected) << threads;
    // The generator has given exactly the 64 seeds.
    EXPECT_EQ(rng.next_u64(), after_seeds);
  }
}

TEST(ParallelMapTest, SeveralCallersShareThePool) {
  ThreadCount count(4);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 40; ++round) {
        auto r = parallel_map(17, [&](std::size_t i) -> Result<int, std::string> {
          return c * 1000 + static_cast<int>(i);
        });
        if (!r || (*r)[16] != c * 1000 + 16 || (*r)[0] != c * 1000) ++wrong;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A child forked after parallel work, even while another thread of the parent is in the
// middle of maps, runs its own maps in parallel to the end.
TEST(ParallelMapTest, ChildForkedAfterParallelWorkRunsMaps) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child of a threaded process";
#endif
  ThreadCount count(4);
  auto sum_of_indices = [] {
    auto r = parallel_map(1000, [](std::size_t i) -> Result<std::size_t, std::string> {
      return i;
    });
    std::size_t total = 0;
    if (r) {
      for (auto v : *r) total += v;
    }
    return total;
  };
  ASSERT_EQ(sum_of_indices(), 499500u);

  // AddressSanitizer's allocator is not fork-safe: a child forked while another thread
  // allocates can wait forever on its lock. glibc's allocator is, so only there does a
  // thread keep mapping through the forks.
#ifdef __SANITIZE_ADDRESS__
  constexpr bool kBusyParent = false;
#else
  constexpr bool kBusyParent = true;
#endif
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (kBusyParent && !stop.load()) (void)sum_of_indices();
  });
  for (int attempt = 0; attempt < 5; ++attempt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int round = 0; round < 3; ++round) ok = ok && sum_of_indices() == 499500u;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "attempt " << attempt;
  }
  stop = true;
  busy.join();
}

std::size_t allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

TEST(ParallelMapTest, ThreadCountZeroMeansTheProcessorsThisThreadMayUse) {
  ThreadCount count(0);
  EXPECT_EQ(parallel_thread_count(), allowed_cpus());
  set_parallel_thread_count(3);
  EXPECT_EQ(parallel_thread_count(), 3u);
  set_parallel_thread_count(0);
  // Pinned to one processor (as under taskset), a map has no second thread to use.
  cpu_set_t before, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(parallel_thread_count(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

// Tasks of a parallel map call BLAS with OpenBLAS on one thread, so the two pools do not
// stack threads; the caller's setting is back once the last map ends.
TEST(ParallelMapTest, OpenBlasRunsOnOneThreadWhileAMapRunsInParallel) {
  ThreadCount count(4);
  const int saved = openblas_get_num_threads();
  openblas_set_num_threads(3);
  auto seen = parallel_map(64, [](std::size_t) -> Result<int, int> {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return openblas_get_num_threads();
  });
  ASSERT_TRUE(seen);
  for (int threads : *seen) EXPECT_EQ(threads, 1);
  EXPECT_EQ(openblas_get_num_threads(), 3);
  openblas_set_num_threads(saved);
}

TEST(ParallelMapInterrupt, ItemsSeeTheCallersFlagAndLaterItemsAreNotRun) {
  // Each item reports whether it saw the flag: set before the map, every worker sees it and
  // no item runs; set by item 0 (inline, one thread), the items after it are not run.
  for (const std::size_t threads : kThreadCounts) {
    ThreadCount count(threads);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    InterruptScope scope(flag);
    std::atomic<int> ran{0};
    const auto all = parallel_map(64, [&](std::size_t) -> Result<int, MlError> {
      ++ran;
      return 0;
    });
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), interrupted_error(0));
    EXPECT_EQ(ran.load(), 0) << threads;
  }
  ThreadCount one(1);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  InterruptScope scope(flag);
  std::vector<int> seen;
  const auto some = parallel_map(5, [&](std::size_t i) -> Result<int, MlError> {
    seen.push_back(static_cast<int>(i));
    if (i == 1) flag->store(true);
    return 0;
  });
  ASSERT_FALSE(some);
  EXPECT_EQ(some.error(), interrupted_error(0));
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST(ParallelMapInterrupt, WithoutAScopeNothingIsInterruptedAndScopesNest) {
  EXPECT_FALSE(interrupt_requested());
  auto outer = std::make_shared<std::atomic<bool>>(true);
  {
    InterruptScope a(outer);
    EXPECT_TRUE(interrupt_requested());
    {
      InterruptScope b(std::make_shared<std::atomic<bool>>(false));
      EXPECT_FALSE(interrupt_requested());
    }
    EXPECT_TRUE(interrupt_requested());
  }
  EXPECT_FALSE(interrupt_requested());
  std::thread other([] { EXPECT_FALSE(interrupt_requested()); });
  other.join();
}

}  // namespace
}  // namespace verided::ml::core
