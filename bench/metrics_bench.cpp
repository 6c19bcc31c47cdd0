// Times the metrics recorder's hot paths from several threads at once and prints one
// JSON object of figures (nanoseconds per operation) for bench_metrics.py.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "observability/metrics.hpp"

namespace obs = verided::observability;

namespace {

struct Figure {
  double per_op_ns;    // wall time / operations of one thread: what each call costs
  double aggregate_ns; // wall time / operations of all threads
};

// Runs `body(ops)` on `threads` threads released together; returns the wall time.
template <class Body>
Figure run(int threads, long ops, Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      body(ops);
    });
  }
  while (ready.load() < threads) {
  }
  auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (auto& th : pool) th.join();
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                  .count();
  return {ns / static_cast<double>(ops), ns / static_cast<double>(ops * threads)};
}

}  // namespace

int main(int argc, char** argv) {
  long ops = argc > 1 ? std::atol(argv[1]) : 5'000'000;
  const int threads = 8;
  obs::MetricsConfig config;
  auto rec = obs::MetricsRecorder::create(config);
  std::string_view node_type = rec->check_cardinality("NoOpNode");

  auto counter = [&](long n) {
    for (long i = 0; i < n; ++i)
      rec->increment_counter("verided_nodes_executed_total", {{"node_type", node_type}}, 1);
  };
  auto histogram = [&](long n) {
    for (long i = 0; i < n; ++i)
      rec->record_histogram("verided_node_duration_seconds", {{"node_type", node_type}},
                            0.0042);
  };
  auto guard = [&](long n) {
    for (long i = 0; i < n; ++i) {
      auto v = rec->check_cardinality("NoOpNode");
      if (v.size() != 8) std::abort();
    }
  };
  std::atomic<uint64_t> shared{0};
  auto plain_atomic = [&](long n) {
    for (long i = 0; i < n; ++i) shared.fetch_add(1, std::memory_order_relaxed);
  };

  counter(ops / 10);  // warm up: create the series, fault the pages in
  histogram(ops / 10);

  Figure c1 = run(1, ops, counter);
  Figure c8 = run(threads, ops, counter);
  Figure h8 = run(threads, ops, histogram);
  Figure g8 = run(threads, ops / 5, guard);
  Figure a8 = run(threads, ops, plain_atomic);

  // Check that nothing was lost while timing.
  uint64_t expected = static_cast<uint64_t>(ops / 10 + ops + ops * threads);
  std::string line = fmt::format("verided_nodes_executed_total{{node_type=\"NoOpNode\"}} {}\n",
                                 expected);
  bool exact = rec->render().find(line) != std::string::npos;

  std::printf(
      "{\"threads\": %d, \"ops_per_thread\": %ld, \"counts_exact\": %s,\n"
      " \"counter_1_thread_ns\": %.2f,\n"
      " \"counter_8_threads_ns\": %.2f, \"counter_8_threads_aggregate_ns\": %.2f,\n"
      " \"histogram_8_threads_ns\": %.2f, \"histogram_8_threads_aggregate_ns\": %.2f,\n"
      " \"cardinality_known_8_threads_ns\": %.2f,\n"
      " \"shared_atomic_8_threads_ns\": %.2f}\n",
      threads, ops, exact ? "true" : "false", c1.per_op_ns, c8.per_op_ns, c8.aggregate_ns,
      h8.per_op_ns, h8.aggregate_ns, g8.per_op_ns, a8.per_op_ns);
  return exact ? 0 : 1;
}
