// The caller clearance carrier per second: an express read by key made as a blocking call
// from a plain thread that holds a clearance (so the runtime carries the caller's verdict to
// every worker that runs a step of it), against the same read awaited directly in a task on
// the runtime. The loops read the same keys one after another, the cache off. A third loop
// blocks without any clearance, which separates the carrier's own cost from the blocking
// call's. Prints one line:
// "carrier <operations> <blocking per second> <direct per second> <bare blocking per second>".
// Usage: bench_vantor_carrier URL [OPERATIONS]
// A PostgreSQL URL gets a table of its own for the run, dropped at the end; a SQLite URL
// ("sqlite:PATH?mode=rwc") names a file that is created.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "bench_runtime.hpp"
#include "vantor/express/express.hpp"

namespace vx = verided::vantor::express;
namespace vm = verided::vantor::model;
namespace async = verided::async;
using verided::core::Value;
using Clock = std::chrono::steady_clock;
using verided::bench::die;
using verided::bench::per_second;
using verided::bench::run;

namespace {

vm::ModelDefinition bench_model(const std::string& table) {
  auto m = vm::ModelDefinition::create("Bench", table);
  if (!m) die("model");
  vm::FieldDef id = vm::FieldDef::make("id", vm::FieldType::Kind::Integer);
  id.primary_key = true;
  vm::FieldDef title = vm::FieldDef::make("title", vm::FieldType::Kind::Text);
  title.classification = verided::vantor::DataClassification::Public;
  m->add_field(id).add_field(title);
  return std::move(*m);
}

std::shared_ptr<vx::VantorExpress> open(const std::string& url, const std::string& table) {
  auto config = vx::VantorExpress::default_config(url, false);
  config.enable_query_cache = false;
  config.enable_pool_monitor = false;
  config.leak_detection_threshold_secs = 0;
  auto x = run(vx::VantorExpress::from_config(config));
  if (!x) die("open: " + x.error().to_string());
  if (!(*x)->add_model(bench_model(table))) die("register");
  return *x;
}

async::Task<void> fill(std::shared_ptr<vx::VantorExpress> x, long keys) {
  for (long i = 0; i < keys; ++i) {
    auto creating = x->create("Bench", {{"title", Value(fmt::format("title {}", i))}});
    if (!co_await std::move(creating)) die("create");
  }
}

void check(const verided::Result<std::optional<vx::Record>, verided::vantor::VantorError>& r) {
  if (!r || !*r) die("read");
}

// The direct figure: one task on the runtime awaits every read.
async::Task<double> direct_reads(std::shared_ptr<vx::VantorExpress> x, long n, long keys) {
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) check(co_await x->read("Bench", Value(std::int64_t(i % keys + 1))));
  co_return per_second(n, start);
}

// The carrier figure: this plain thread blocks on every read with its clearance in force
// (or, for the bare figure, with none).
double blocking_reads(const std::shared_ptr<vx::VantorExpress>& x, long n, long keys, async::CallerClearance level) {
  async::CallerClearanceScope clearance(level);
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) check(run(x->read("Bench", Value(std::int64_t(i % keys + 1)))));
  return per_second(n, start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_vantor_carrier URL [OPERATIONS]");
  const std::string url = argv[1];
  const long n = argc > 2 ? std::atol(argv[2]) : 5000;
  const long keys = std::min(n, 1000L);
  const std::string table = "bench_carrier_" + std::to_string(getpid());
  auto x = open(url, table);
  if (auto made = run(x->create_table(bench_model(table))); !made) die("table: " + made.error().to_string());
  run(fill(x, keys));
  (void)run(direct_reads(x, keys, keys));  // warm the pool and the prepared statements
  // Alternate the two loops, so neither gets a quieter moment of the machine.
  double carrier = 0, direct = 0, bare = 0;
  for (int round = 0; round < 3; ++round) {
    direct += run(direct_reads(x, n / 3, keys));
    carrier += blocking_reads(x, n / 3, keys, std::uint8_t{3});
    bare += blocking_reads(x, n / 3, keys, std::nullopt);
  }
  std::printf("carrier %ld %.1f %.1f %.1f\n", n, carrier / 3, direct / 3, bare / 3);
  (void)run(x->engine()->execute_statement(fmt::format("DROP TABLE \"{}\"", table)));
  run(x->close());
  return 0;
}
