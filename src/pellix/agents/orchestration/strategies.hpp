// The multi-agent strategies: sequential, parallel, hierarchical and pipeline runs over a
// set of registered agents, each within its ceilings on agent calls and reported
// iterations; and the two step operations of a pipeline (a step's input, the combination
// of several agents' answers).
//
// `execute_strategy` keeps nothing between runs and takes no lock. Only the parallel
// strategy runs agents at once: one task per agent on the runtime that drives the run,
// all started before the first outcome is taken and without a concurrency limit. A task
// the strategy gives up on (fail-fast, an early end, a dropped run) is told so through its
// cancellation token and left to finish by itself; its outcome is discarded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"

namespace verided::pellix::agents::orchestration {

// What a pipeline step receives, variants in tag order.
struct StepInput {
  struct RunInput {
    friend bool operator==(const RunInput&, const RunInput&) = default;
  };
  struct FromAgent {
    std::string agent;
    friend bool operator==(const FromAgent&, const FromAgent&) = default;
  };
  struct Template {
    std::string text;
    friend bool operator==(const Template&, const Template&) = default;
  };
  std::variant<RunInput, FromAgent, Template> kind;
  friend bool operator==(const StepInput&, const StepInput&) = default;
};

struct PipelineStep {
  StepInput input;
  std::string agent;  // runs the step
  friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};

struct OrchestrationStrategy {
  struct Sequential {
    friend bool operator==(const Sequential&, const Sequential&) = default;
  };
  struct Parallel {
    friend bool operator==(const Parallel&, const Parallel&) = default;
  };
  struct Hierarchical {
    std::string coordinator;
    friend bool operator==(const Hierarchical&, const Hierarchical&) = default;
  };
  struct Pipeline {
    std::vector<PipelineStep> steps;
    friend bool operator==(const Pipeline&, const Pipeline&) = default;
  };
  std::variant<Sequential, Parallel, Hierarchical, Pipeline> kind;

  // "sequential", "parallel", "hierarchical", "pipeline".
  std::string_view name() const;
  friend bool operator==(const OrchestrationStrategy&, const OrchestrationStrategy&) = default;
};

struct OrchestrationConfig {
  // The wall-clock limit of a whole run, applied by OrchestrationRuntime::run.
  std::optional<std::uint64_t> timeout_secs;
  std::uint32_t max_total_iterations = 50;  // on the sum of the agents' reported iterations
  std::uint32_t max_agent_calls = 100;      // on the agent invocations of one run
  bool fail_fast = true;                    // read by the parallel and hierarchical strategies
  OrchestrationStrategy strategy;
};

// Agent name to shared agent in registration order.
class RegisteredAgents {
 public:
  // Appends; a present name keeps its position and gets the new agent, and the agent it
  // held is handed back.
  AgentHandle add(std::string name, AgentHandle agent);
  AgentHandle find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, AgentHandle>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// An agent's latest response in this run, by name.
using StepOutputs = std::unordered_map<std::string, std::string>;

// The run's input; the named agent's output, or the configuration error "pipeline step
// references output from agent '{name}' which has not run yet or does not exist"; or the
// template with every "{{name.response}}" of an agent that has an output replaced by it.
// The template is read once from left to right and a substituted output is never read
// again, so an output holding another agent's reference cannot pull that output in.
// References to agents without an output stay as written.
Result<std::string, AgentError> resolve_step_input(const StepInput& input, std::string_view run_input,
                                                   const StepOutputs& outputs);

// Runs the configured strategy over `agents` on `input`; `duration_ms` is left 0. The
// ceiling error is "max iterations reached: {limit}"; agents' errors pass unchanged.
// REQUIRES: `agents` and `config` outlive the task.
async::Task<Result<OrchestrationResult, AgentError>> execute_strategy(const RegisteredAgents& agents,
                                                                      const OrchestrationConfig& config,
                                                                      std::string input);

}  // namespace verided::pellix::agents::orchestration
