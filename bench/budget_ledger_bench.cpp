// Reserve-then-commit pairs on the budget ledger from 8 threads at once, beside the same
// pairs on a ledger that guards its two amounts with one mutex. Prints one JSON object.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "pellix/llm/budget_tracker.hpp"

namespace {

// Used for starting the threads, for the per-pair average and for the expected total in main, so
// the three agree when it changes.
constexpr int kThreads = 8;

// The obvious alternative: both amounts behind one lock.
class MutexLedger {
 public:
  explicit MutexLedger(std::uint64_t allocated) : allocated_(allocated) {}
  bool try_reserve(std::uint64_t amount) {
    std::lock_guard lock(mu_);
    // The test and the addition below share one lock hold; otherwise two threads could both pass
    // on the same remaining amount.
    if (reserved_ + committed_ + amount > allocated_) return false;
    reserved_ += amount;
    return true;
  }
  // Swaps a reservation for what was really spent: record(3, 2) frees 3 and commits 2, leaving 1
  // available again. The reserved amount must match an earlier try_reserve, or the unsigned
  // subtraction wraps.
  void record(std::uint64_t reserved, std::uint64_t actual) {
    std::lock_guard lock(mu_);
    reserved_ -= reserved;
    committed_ += actual;
  }

 private:
  std::mutex mu_;
  std::uint64_t allocated_;
  std::uint64_t reserved_ = 0;
  std::uint64_t committed_ = 0;
};

// Divides wall time by the pairs of all threads together, so the result is a throughput figure and
// not one pair's latency: 0.4 s for 1,000,000 pairs per thread is 4e8 / 8e6 = 50 ns. Starting the
// threads is inside the timed span.
template <class Pair>
double ns_per_pair(std::uint64_t pairs, Pair pair) {
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t i = 0; i < pairs; ++i) pair();
    });
  }
  for (auto& th : threads) th.join();
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / static_cast<double>(pairs * kThreads);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t pairs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  verided::pellix::llm::BudgetTracker ledger(UINT64_MAX / 2);
  const double lock_free = ns_per_pair(pairs, [&] {
    if (ledger.try_reserve(3)) ledger.settle(3, 2);
  });
  MutexLedger locked(UINT64_MAX / 2);
  const double mutex = ns_per_pair(pairs, [&] {
    if (locked.try_reserve(3)) locked.record(3, 2);
  });
  const auto end = ledger.snapshot();
  // Each pair commits 2, so the default 1,000,000 pairs on 8 threads must end at 16,000,000 with
  // nothing reserved. A lost update or a refused reservation breaks the equality and the exit
  // status.
  const bool exact = end.reserved == 0 && end.committed == pairs * kThreads * 2;
  std::printf("{\"threads\":%d,\"pairs_per_thread\":%llu,\"ledger_ns\":%.1f,\"mutex_ns\":%.1f,\"exact\":%s}\n",
              kThreads, static_cast<unsigned long long>(pairs), lock_free, mutex, exact ? "true" : "false");
  return exact ? 0 : 1;
}
