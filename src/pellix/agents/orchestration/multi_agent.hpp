// MultiAgentOrchestrator: runs a set of named agents on one input. Routes choose which
// agents take part, declared dependencies order them into levels and feed earlier answers
// into later agents, the agents of one level run at once under a concurrency limit, and
// the answers are combined into one final output.
//
// Configured by one owner, then only read: a run changes nothing in the orchestrator, and
// runs may proceed at once. Governance is asked once per run, always about the fixed
// target "multi_agent_orchestrator"; agents without an interceptor of their own are not
// gated per LLM call. Route conditions and the aggregator are called from the
// orchestrating task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/orchestration/strategies.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/topo_sort.hpp"

namespace verided::pellix::agents::orchestration {

inline constexpr std::string_view kMultiAgentTarget = "multi_agent_orchestrator";
inline constexpr std::uint64_t kDefaultConcurrencyLimit = 10;

using RouteCondition = std::shared_ptr<const std::function<bool(std::string_view input)>>;
using Aggregator = std::shared_ptr<const std::function<std::string(const ResultsMap& results)>>;

struct Route {
  std::string target;
  RouteCondition condition;  // none: the route always applies
};

class MultiAgentOrchestrator {
 public:
  // Adding a present name replaces its agent where it stands.
  void add_agent(std::string name, AgentHandle agent) { agents_.add(std::move(name), std::move(agent)); }
  void add_route(Route route) { routes_.push_back(std::move(route)); }
  // Appends `depends_on` to the agent's list; existence, repeats and cycles are looked at
  // only when a run levels its participants.
  void add_dependency(const std::string& agent, std::string depends_on) {
    dependencies_[agent].push_back(std::move(depends_on));
  }
  // 0 is stored as 1, with the warning "concurrency_limit must be at least 1; using 1".
  void set_concurrency_limit(std::uint64_t limit);
  void set_aggregator(Aggregator aggregator) { aggregator_ = std::move(aggregator); }
  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }

  std::uint64_t concurrency_limit() const { return concurrency_limit_; }
  // The registered agents in registration order.
  const RegisteredAgents& agents() const { return agents_; }

  // The gate; the configuration errors "no agents registered in orchestrator" and "no
  // routes matched the input"; the levels (a cycle among participants is the levelling
  // error); each level in turn; the combination. An agent's error ends the run unchanged,
  // dropping earlier results and giving up on the level's other tasks; a task that ends
  // abnormally is "agent task panicked: {cause}". `duration_ms` is always 0.
  // REQUIRES: the orchestrator outlives the task.
  async::Task<Result<OrchestrationResult, AgentError>> orchestrate(std::string input) const;

 private:
  RegisteredAgents agents_;
  std::vector<Route> routes_;
  DependencyGraph dependencies_;
  std::uint64_t concurrency_limit_ = kDefaultConcurrencyLimit;
  Aggregator aggregator_;
  executor::InterceptorHandle interceptor_;
};

}  // namespace verided::pellix::agents::orchestration
