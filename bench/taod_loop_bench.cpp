// The think-act-observe-decide loop's own cost per iteration: one run of N iterations
// against a scripted mock client (every reply asks for one call of a tool that does
// nothing, the last one answers), so the figure is the loop's bookkeeping (requests,
// conversation, checks, memory, records) and not a provider's.
// Prints one JSON object: iterations, best microseconds per iteration over the rounds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "pellix/memory/session.hpp"

namespace {

using namespace verided;
using namespace verided::pellix;

agent::ToolDef noop_tool() {
  agent::ToolDef tool;
  tool.name = "noop";
  tool.description = "does nothing";
  tool.handler = [](core::ValueMap) -> async::Task<agent::ToolOutcome> { co_return core::Value("ok"); };
  return tool;
}

void script(pellix::llm::MockLlmProvider& mock, std::uint32_t iterations) {
  std::vector<pellix::llm::ScriptedTurn> turns;
  turns.reserve(iterations);
  for (std::uint32_t i = 0; i + 1 < iterations; ++i) {
    turns.emplace_back(std::vector<pellix::llm::ToolCallRequest>{
        {"call_" + std::to_string(i), "noop", core::json::Json(core::json::JsonObject{})}});
  }
  turns.emplace_back(std::string("done"));
  (void)mock.add_scripted_turns(std::move(turns));
}

// One runner for every round (its client, tools and memory are built once, as an agent's
// are); each round scripts the mock afresh and times the run alone.
double micros_per_iteration(executor::TaodRunner& runner, pellix::llm::MockLlmProvider& mock, std::uint32_t iterations) {
  script(mock, iterations);
  const auto start = std::chrono::steady_clock::now();
  auto result = bench::run(runner.run("run the loop"));
  const double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!result || result->iterations != iterations) bench::die("taod bench: the run did not take every iteration");
  return elapsed / iterations;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t iterations = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto mock = std::make_shared<pellix::llm::MockLlmProvider>();
  auto registry = std::make_shared<agent::ToolRegistry>();
  registry->register_tool(noop_tool());
  auto client = std::make_shared<const pellix::llm::LlmClient>(pellix::llm::LlmClient::with_mock(mock));
  executor::TaodConfig config;
  config.model = "gpt-4o";
  config.max_iterations = iterations;
  executor::TaodRunner runner(config, client, registry, std::make_shared<memory::SessionMemory>());
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) best = std::min(best, micros_per_iteration(runner, *mock, iterations));
  std::printf("{\"iterations\":%u,\"us_per_iteration\":%.3f}\n", iterations, best);
  return 0;
}
