// What the native benchmark drivers share: one multi-threaded runtime for the whole run
// (BENCH_THREADS workers, 4 when unset), a blocking call into it, a rate per second, the
// best of several rounds of competing loops, and a fatal exit with a message.
#pragma once

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"

namespace verided::bench {

inline async::Runtime& runtime() {
  static std::shared_ptr<async::Runtime> rt = [] {
    const char* threads = std::getenv("BENCH_THREADS");
    const std::size_t workers = threads != nullptr && std::atoi(threads) > 0 ? std::atoi(threads) : 4;
    auto created = async::Runtime::create({async::RuntimeFlavour::MultiThread, workers, "bench"});
    if (!created) std::abort();
    return *created;
  }();
  return *rt;
}

template <class T>
T run(async::Task<T> task) {
  return runtime().block_on(std::move(task));
}

// `n` operations done since `start`, per second.
inline double per_second(long n, std::chrono::steady_clock::time_point start) {
  return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each side's best rate over `rounds` rounds of one loop per side, the sides taking turns
// at going first: on a shared machine the loop that follows another side's writes is often
// slower, and no side should get only the quieter moments.
inline std::vector<double> best_of(int rounds, const std::vector<std::function<double()>>& sides) {
  std::vector<double> best(sides.size(), 0.0);
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t side = (k + round) % sides.size();
      best[side] = std::max(best[side], sides[side]());
    }
  return best;
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace verided::bench
