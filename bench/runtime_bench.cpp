// What one blocking call into the runtime costs a plain thread: `block_on` of a task that
// returns at once, of a task that hops once through the runtime's queue, and of a task that
// waits on a short timer, against the same tasks awaited one after another inside one task
// on the runtime. Prints one line per shape:
// "<shape> <calls> <blocking per second> <direct per second>".
// Usage: bench_runtime [CALLS]   (BENCH_THREADS workers, 4 when unset)
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_runtime.hpp"

namespace async = verided::async;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using verided::bench::per_second;
using verided::bench::run;

namespace {

async::Task<int> ready() { co_return 1; }

async::Task<int> one_hop() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return 1;
}

async::Task<int> short_timer() {
  co_await async::sleep_for(std::chrono::microseconds(1));
  co_return 1;
}

using Shape = async::Task<int> (*)();

async::Task<double> direct(Shape shape, long n) {
  const auto start = Clock::now();
  long sum = 0;
  for (long i = 0; i < n; ++i) sum += co_await shape();
  if (sum != n) std::abort();
  co_return per_second(n, start);
}

double blocking(Shape shape, long n) {
  const auto start = Clock::now();
  long sum = 0;
  for (long i = 0; i < n; ++i) sum += run(shape());
  if (sum != n) std::abort();
  return per_second(n, start);
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 200000;
  const std::pair<const char*, Shape> shapes[] = {{"ready", &ready}, {"hop", &one_hop}, {"timer", &short_timer}};
  for (auto [name, shape] : shapes) {
    (void)blocking(shape, n / 10);  // warm the workers and the allocator
    double b = 0, d = 0;
    for (int round = 0; round < 3; ++round) {
      d += run(direct(shape, n / 3));
      b += blocking(shape, n / 3);
    }
    std::printf("%s %ld %.1f %.1f\n", name, n, b / 3, d / 3);
  }
  return 0;
}
