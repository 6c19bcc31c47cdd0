// Strict-enforcer checks per second under 50 blocked glob patterns, read and write
// allowlists and a session budget; prints one JSON object for bench_dravel_enforcer.py.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dravel/strict_enforcer.hpp"

using namespace verided;

namespace {

// The loop adds two patterns per turn, 25 directory globs and 25 suffix globs, both numbered 0 to
// 24. workload_paths relies on that range to produce hits and misses.
dravel::ConstraintEnvelope workload_envelope() {
  dravel::ConstraintEnvelope e;
  for (int i = 0; i < 25; ++i) {
    e.data_access.blocked_patterns.push_back("**/secret" + std::to_string(i) + "/**");
    e.data_access.blocked_patterns.push_back("*.key" + std::to_string(i));
  }
  e.data_access.read_paths = std::vector<std::string>{"/data", "/tmp"};
  e.data_access.write_paths = std::vector<std::string>{"/data/out"};
  e.operational.blocked_actions = {"deploy"};
  // Far above the workload's spending: the default 200,000 checks at 0.01 each come to 2,000, so
  // the limit is present without being reached.
  e.financial.max_cost_per_session = 1e12;
  return e;
}

std::vector<std::string> workload_paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < 64; ++i) {
    switch (i % 4) {
      case 0: paths.push_back("/data/out/report" + std::to_string(i) + ".csv"); break;
      // Numbers run up to 29 while the patterns stop at 24, so i = 33 gives secret3, which a
      // pattern names, and i = 29 gives secret29, which none does. The .key paths below mix the
      // same way.
      case 1: paths.push_back("/data/in/secret" + std::to_string(i % 30) + "/x.txt"); break;
      case 2: paths.push_back("/tmp/build/file" + std::to_string(i) + ".key" + std::to_string(i % 30)); break;
      // Shares its first letters with the allowed /data but lies outside that directory, so it
      // exercises the difference between a string prefix and a path prefix.
      default: paths.push_back("/database/x" + std::to_string(i)); break;
    }
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  const long checks = argc > 1 ? std::atol(argv[1]) : 200000;
  auto enforcer = dravel::StrictEnforcer::create(workload_envelope());
  if (!enforcer) {
    std::fprintf(stderr, "%s\n", enforcer.error().to_string().c_str());
    return 1;
  }
  const std::vector<std::string> actions = {"read", "write", "deploy", "delete"};
  const std::vector<std::string> paths = workload_paths();
  long counts[4] = {0, 0, 0, 0};
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < checks; ++i) {
    // The path changes on every check and the action only every 64, so each action meets all 64
    // paths and the mix repeats after 4 * 64 = 256 checks.
    dravel::EnforcementContext context{std::nullopt, paths[static_cast<std::size_t>(i) % paths.size()], 0.01};
    // The verdict's numeric value is the index, so it must stay within 0 to 3 and in the order of
    // the labels printed below.
    ++counts[static_cast<int>(enforcer->check(actions[static_cast<std::size_t>(i / 64) % actions.size()], context))];
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("{\"checks_per_second\": %.1f, \"auto_approved\": %ld, \"flagged\": %ld, \"held\": %ld, \"blocked\": %ld}\n",
              static_cast<double>(checks) / seconds, counts[0], counts[1], counts[2], counts[3]);
  return 0;
}
