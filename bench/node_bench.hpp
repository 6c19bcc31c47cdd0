// What the node-family benchmark drivers share: timing one node's execution over several
// runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

#include "bench_runtime.hpp"
#include "core/value.hpp"
#include "workflow/node.hpp"

namespace verided::bench {

// Runs `node` on `inputs` `runs` times and returns the outputs of the last run, with the
// best time in milliseconds in `best`. Times only the execution: each run gets a fresh copy
// of the inputs made beforehand.
inline core::ValueMap best_run(const workflow::Node& node, const core::ValueMap& inputs, int runs, double& best) {
  best = std::numeric_limits<double>::infinity();
  core::ValueMap last;
  for (int r = 0; r < runs; ++r) {
    core::ValueMap copy = inputs;
    const auto start = std::chrono::steady_clock::now();
    auto out = run(node.execute(std::move(copy), {"bench", "node"}));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!out) die(out.error().message());
    best = std::min(best, took.count());
    last = std::move(*out);
  }
  return last;
}

}  // namespace verided::bench
