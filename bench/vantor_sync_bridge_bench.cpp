// A blocking call through the database framework's bridge against the same operation
// awaited directly: N express reads by key of one row, (a) awaited one after another
// inside one task on the owning runtime, (b) each called through VantorExpressSync from a
// plain thread, (c) each called from inside another runtime, so offloaded to a helper
// thread. Each side runs ROUNDS times; the best round counts. Prints
// "bridge <N> <direct per second> <bridged per second> <offloaded per second>".
// Usage: bench_vantor_sync_bridge URL [CALLS] [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "vantor/express/express.hpp"
#include "vantor/sync_runtime/express_sync.hpp"
#include "vantor/sync_runtime/sync_runtime.hpp"

namespace vs = verided::vantor::sync_runtime;
namespace model = verided::vantor::model;
using verided::async::Task;
using verided::core::Value;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

model::ModelDefinition item_model(const std::string& table) {
  auto m = model::ModelDefinition::create("BenchItem", table);
  if (!m) die("model");
  auto key = model::FieldDef::make("id", model::FieldType::Kind::Integer);
  key.primary_key = true;
  auto name = model::FieldDef::make("name", model::FieldType::Kind::Text);
  name.nullable = true;
  m->add_field(key).add_field(name);
  return std::move(*m);
}

Task<double> direct_round(std::shared_ptr<verided::vantor::express::VantorExpress> x, long calls) {
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    auto read = co_await x->read("BenchItem", Value(1));
    if (!read || !*read) die("direct read failed");
  }
  co_return calls / seconds_since(start);
}

double bridged_round(vs::VantorExpressSync& x, long calls) {
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    auto read = x.read("BenchItem", Value(1));
    if (!read || !*read) die("bridged read failed");
  }
  return calls / seconds_since(start);
}

Task<double> offloaded_round(vs::VantorExpressSync* x, long calls) { co_return bridged_round(*x, calls); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_vantor_sync_bridge URL [CALLS] [ROUNDS]");
  const std::string url = argv[1];
  const long calls = argc > 2 ? std::stol(argv[2]) : 20000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;

  auto config = verided::vantor::express::VantorExpress::default_config(url, false);
  config.enable_pool_monitor = false;
  config.leak_detection_threshold_secs = 0;
  auto opened = vs::VantorExpressSync::from_config(config);
  if (!opened) die("open: " + opened.error().to_string());
  vs::VantorExpressSync& x = *opened;
  const std::string table = fmt::format("bench_sync_bridge_{}", getpid());
  if (!x.add_model(item_model(table))) die("add_model");
  if (auto made = x.create_tables(); !made) die("create_tables: " + made.error().to_string());
  if (auto row = x.create("BenchItem", {{"id", Value(1)}, {"name", Value("one")}}); !row)
    die("create: " + row.error().to_string());

  auto ambient = verided::async::Runtime::create({verided::async::RuntimeFlavour::SingleThread, 1, "bench-ambient"});
  if (!ambient) die("ambient runtime");
  double direct = 0, bridged = 0, offloaded = 0;
  for (int r = 0; r < rounds; ++r) {
    direct = std::max(direct, x.owned_runtime()->runtime().block_on(direct_round(x.express(), calls)));
    bridged = std::max(bridged, bridged_round(x, calls));
    offloaded = std::max(offloaded, (*ambient)->block_on(offloaded_round(&x, calls / 10)));
  }
  std::printf("bridge %ld %.0f %.0f %.0f\n", calls, direct, bridged, offloaded);

  (void)vs::run_on_owning_runtime(x.owned_runtime()->runtime(),
                                  x.express()->engine()->execute_statement("DROP TABLE IF EXISTS " + table));
  x.close();
  return 0;
}
