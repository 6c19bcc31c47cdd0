// Per-node overhead of the execution engine: runs no-op workflows of a given shape and
// prints, for each, the best wall time of one run over a number of runs.
//
//   bench_engine RUNS SHAPE:N [SHAPE:N ...]   ->   "SHAPE N best_ms us_per_node" per line
// SHAPE is "chain" (N nodes, each feeding the next) or "wide" (one level of N nodes). The
// engine runs on BENCH_THREADS worker threads (4 when unset).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/runtime.hpp"
#include "nodes/system/system_nodes.hpp"
#include "workflow/workflow_builder.hpp"

namespace {

using namespace verided;
using namespace verided::core;


std::shared_ptr<const workflow::Workflow> make(const workflow::NodeRegistry& reg, const std::string& shape, long n) {
  workflow::WorkflowBuilder b;
  for (long i = 0; i < n; ++i) b.add_node("NoOpNode", "n" + std::to_string(i), {});
  if (shape == "chain") {
    for (long i = 0; i + 1 < n; ++i) b.connect("n" + std::to_string(i), "data", "n" + std::to_string(i + 1), "data");
  }
  auto wf = std::move(b).build(reg);
  if (!wf) {
    std::fprintf(stderr, "build failed: %s\n", wf.error().message().c_str());
    std::exit(1);
  }
  return *wf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS SHAPE:N [SHAPE:N ...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  auto registry = std::make_shared<workflow::NodeRegistry>();
  (void)nodes::register_system_nodes(*registry);
  engine::RuntimeConfig config = engine::RuntimeConfig::defaults();
  config.max_concurrent_nodes = 1 << 20;
  auto async = *async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, static_cast<std::size_t>(std::getenv("BENCH_THREADS") ? std::atoi(std::getenv("BENCH_THREADS")) : 4), "bench-engine"});
  auto rt = *engine::Runtime::create(config, registry, async);
  for (int arg = 2; arg < argc; ++arg) {
    std::string spec = argv[arg];
    auto colon = spec.find(':');
    std::string shape = spec.substr(0, colon);
    long n = std::atol(spec.c_str() + colon + 1);
    auto wf = make(*registry, shape, n);
    (void)rt->run(wf, {});  // warm-up (also computes the workflow hash once)
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
      auto start = std::chrono::steady_clock::now();
      auto result = rt->run(wf, {});
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!result || result->metadata.nodes_executed != static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "run failed\n");
        return 1;
      }
      if (ms < best) best = ms;
    }
    std::printf("%s %ld %.3f %.3f\n", shape.c_str(), n, best, best * 1000.0 / static_cast<double>(n));
  }
  return 0;
}
