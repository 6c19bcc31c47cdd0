// OrchestrationRuntime: a set of named agents and a strategy, run together on one input,
// under an optional wall-clock limit for the whole run.
//
// Configured by one owner, then only read: any number of runs may share one runtime.
#pragma once

#include <string>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/orchestration/strategies.hpp"

namespace verided::pellix::agents::orchestration {

class OrchestrationRuntime {
 public:
  explicit OrchestrationRuntime(OrchestrationConfig config = {}) : config_(std::move(config)) {}

  // Registration order is the order strategies visit agents; a present name is replaced
  // in place and its previous agent handed back.
  AgentHandle add_agent(std::string name, AgentHandle agent) { return agents_.add(std::move(name), std::move(agent)); }
  void set_strategy(OrchestrationStrategy strategy) { config_.strategy = std::move(strategy); }
  OrchestrationConfig& config() { return config_; }
  const OrchestrationConfig& config() const { return config_; }
  const RegisteredAgents& agents() const { return agents_; }

  // The configuration error "no agents registered in orchestration runtime" without
  // agents; else the strategy, raced against `timeout_secs` when set (the strategy gets its
  // first chance before the limit is looked at; when the limit comes first the strategy
  // is abandoned and the run fails with the configuration error "orchestration timed out
  // after {secs}s"). A success carries the whole milliseconds the run took.
  // REQUIRES: the runtime outlives the task; awaited on a runtime with timers.
  async::Task<Result<OrchestrationResult, AgentError>> run(std::string input) const;

 private:
  OrchestrationConfig config_;
  RegisteredAgents agents_;
};

}  // namespace verided::pellix::agents::orchestration
