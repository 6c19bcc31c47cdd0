// Building chain workflows: prints, for each node count given, the best time of filling the
// builder and of `build` over a number of runs, in milliseconds.
//
//   bench_build RUNS N1 [N2 ...]   ->   "N fill_ms build_ms" per line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "workflow/node_registry.hpp"
#include "nodes/system/system_nodes.hpp"
#include "workflow/workflow_builder.hpp"

namespace {

using namespace verided;
using namespace verided::core;


double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS N1 [N2 ...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  workflow::NodeRegistry registry;
  (void)nodes::register_system_nodes(registry);
  for (int arg = 2; arg < argc; ++arg) {
    const long n = std::atol(argv[arg]);
    double best_fill = 1e300, best_build = 1e300;
    for (int run = 0; run < runs; ++run) {
      auto start = std::chrono::steady_clock::now();
      workflow::WorkflowBuilder b;
      for (long i = 0; i < n; ++i) b.add_node("NoOpNode", "node_" + std::to_string(i), {});
      for (long i = 0; i + 1 < n; ++i) {
        b.connect("node_" + std::to_string(i), "data", "node_" + std::to_string(i + 1), "data");
      }
      best_fill = std::min(best_fill, ms_since(start));
      start = std::chrono::steady_clock::now();
      auto wf = std::move(b).build(registry);
      const double built = ms_since(start);
      if (!wf || (*wf)->levels().size() != static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "build of %ld nodes failed\n", n);
        return 1;
      }
      best_build = std::min(best_build, built);
    }
    std::printf("%ld %.3f %.3f\n", n, best_fill, best_build);
  }
  return 0;
}
