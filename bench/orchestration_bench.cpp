// The orchestration layer's own cost: the parallel strategy over N agents that answer a
// fixed mock reply at once, and the multi-agent orchestrator over L dependency levels of
// W such agents (agent j of a level depends on agent j of the level before). The agents
// do no work, so the figures are the strategies' bookkeeping: task spawns, outcome
// collection, the results map, the semaphore, dependency inputs and the join.
// Prints one JSON object: best milliseconds per parallel run and microseconds per level.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_runtime.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/orchestration/multi_agent.hpp"
#include "pellix/agents/orchestration/runtime.hpp"

namespace {

using namespace verided;
using namespace verided::pellix::agents;
using namespace verided::pellix::agents::orchestration;

class MockReplyAgent final : public OrchestrationAgent {
 public:
  explicit MockReplyAgent(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "mock"; }
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override {
    AgentResult result;
    result.response = "reply of " + name_ + " to " + std::to_string(input.size()) + " bytes";
    result.session_id = core::Uuid::new_v4();
    result.iterations = 1;
    result.total_tokens = 3;
    co_return result;
  }

 private:
  std::string name_;
};

double parallel_ms(const OrchestrationRuntime& runtime, std::size_t agents) {
  const auto start = std::chrono::steady_clock::now();
  auto result = bench::run(runtime.run("input"));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result || result->agent_results.size() != agents) bench::die("orchestration bench: parallel run failed");
  return ms;
}

double micros_per_level(const MultiAgentOrchestrator& orchestrator, std::size_t levels, std::size_t width) {
  const auto start = std::chrono::steady_clock::now();
  auto result = bench::run(orchestrator.orchestrate("input"));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!result || result->agent_results.size() != levels * width) bench::die("orchestration bench: levelled run failed");
  return us / static_cast<double>(levels);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t agents = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const std::size_t levels = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  const std::size_t width = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;

  OrchestrationConfig config;
  config.strategy = OrchestrationStrategy{OrchestrationStrategy::Parallel{}};
  config.max_agent_calls = static_cast<std::uint32_t>(agents);
  config.max_total_iterations = static_cast<std::uint32_t>(agents);
  OrchestrationRuntime runtime(config);
  for (std::size_t i = 0; i < agents; ++i) {
    const std::string name = "agent" + std::to_string(i);
    runtime.add_agent(name, std::make_shared<MockReplyAgent>(name));
  }

  MultiAgentOrchestrator orchestrator;
  for (std::size_t l = 0; l < levels; ++l) {
    for (std::size_t j = 0; j < width; ++j) {
      const std::string name = "l" + std::to_string(l) + "a" + std::to_string(j);
      orchestrator.add_agent(name, std::make_shared<MockReplyAgent>(name));
      orchestrator.add_route(Route{name, nullptr});
      if (l > 0) orchestrator.add_dependency(name, "l" + std::to_string(l - 1) + "a" + std::to_string(j));
    }
  }

  double best_parallel = 1e300;
  double best_level = 1e300;
  for (int r = 0; r < rounds; ++r) {
    best_parallel = std::min(best_parallel, parallel_ms(runtime, agents));
    best_level = std::min(best_level, micros_per_level(orchestrator, levels, width));
  }
  std::printf("{\"agents\":%zu,\"parallel_ms\":%.3f,\"levels\":%zu,\"width\":%zu,\"us_per_level\":%.3f}\n", agents,
              best_parallel, levels, width, best_level);
  return 0;
}
