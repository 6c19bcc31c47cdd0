/*
 * Runs the agents picked by the routes level by level and merges their answers into one result. A
 * run passes the gate, selects its participants, sorts them into levels by their dependencies, and
 * gives each agent either the run's input or the answers gathered from earlier levels. An agent
 * alone in its level is awaited in place; larger levels are spawned as tasks that share one permit
 * semaphore, and their answers are taken as they finish. Runs read the configuration without a
 * lock, so it must be complete before the first one starts.
 */
#include "pellix/agents/orchestration/multi_agent.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "async/permit_semaphore.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/orchestration/internal/gate.hpp"
#include "pellix/agents/orchestration/internal/task_race.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

constexpr std::string_view kMultiAgentDiagTarget = "pellix_agents::orchestration::multi_agent";

using AgentOutcome = Result<AgentResult, AgentError>;

// The participants: targets of the routes that apply, registered and not yet chosen, in
// first-selection order.
std::vector<std::string> select_participants(const std::vector<Route>& routes, const RegisteredAgents& agents,
                                             std::string_view input) {
  std::vector<std::string> selected;
  std::unordered_set<std::string_view> seen;  // views into `routes`, which outlive the loop
  for (const Route& route : routes) {
    // A null handle and a handle to an empty function both count as no condition. Conditions are
    // called before the two checks below, so even a route to an unregistered or already chosen
    // target has its condition called.
    if (route.condition && *route.condition && !(*route.condition)(input)) continue;
    if (!agents.find(route.target)) continue;
    // Routes to x, y and x again select x, y: the second insert of x fails and the route is
    // skipped.
    if (!seen.insert(route.target).second) continue;
    selected.push_back(route.target);
  }
  return selected;
}

// The answers of the agent's dependencies that already ran, in declaration order, joined
// by a blank line; the run's input when none has.
std::string agent_input(const DependencyGraph& dependencies, const std::string& name, const ResultsMap& results,
                        const std::string& input) {
  const auto listed = dependencies.find(name);
  if (listed == dependencies.end()) return input;
  std::string joined;
  // Kept apart from joined being empty: a sole dependency that answered with empty text still
  // counts, so the agent gets that empty text and not the run's input.
  bool any = false;
  for (const std::string& dependency : listed->second) {
    const AgentResult* done = results.find(dependency);
    // A dependency that takes no part in this run has no result and is passed over without an
    // error.
    if (done == nullptr) continue;
    if (any) joined.append("\n\n");
    joined.append(done->response);
    any = true;
  }
  return any ? joined : input;
}

// One agent of a level of several: a permit first, held while the agent runs. A level
// given up on cancels `stop`, and a task still waiting then never runs its agent.
async::Task<AgentOutcome> run_with_permit(AgentHandle agent, std::string input,
                                          std::shared_ptr<async::PermitSemaphore> permits,
                                          async::CancellationToken stop) {
  auto acquiring = permits->acquire(&stop);
  const async::PermitSemaphore::Outcome acquired = co_await std::move(acquiring);
  if (acquired != async::PermitSemaphore::Outcome::Acquired) {
    co_return unexpected(AgentError::configuration("agent task cancelled before it started"));
  }
  // Built only after a successful acquire, and a local of this coroutine, so it lives until the
  // agent's result is in.
  async::Permit permit(permits);
  co_return co_await agent->run(std::move(input));
}

AgentError not_found(const std::string& name) {
  return AgentError::configuration(fmt::format("agent '{}' not found", name));
}

}  // namespace

void MultiAgentOrchestrator::set_concurrency_limit(std::uint64_t limit) {
  if (limit == 0) {
    verided::observability::emit(verided::observability::Level::Warn, kMultiAgentDiagTarget, "concurrency_limit must be at least 1; using 1");
    limit = 1;
  }
  concurrency_limit_ = limit;
}

async::Task<Result<OrchestrationResult, AgentError>> MultiAgentOrchestrator::orchestrate(std::string input) const {
  // Asked before anything else, so a refused run calls no route condition and no agent.
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor_, kMultiAgentTarget);
  if (refused) co_return unexpected(std::move(*refused));
  if (agents_.empty()) co_return unexpected(AgentError::configuration("no agents registered in orchestrator"));
  const std::vector<std::string> participants = select_participants(routes_, agents_, input);
  if (participants.empty()) co_return unexpected(AgentError::configuration("no routes matched the input"));
  Result<Levels, AgentError> levels = execution_levels(dependencies_, participants);
  if (!levels) co_return unexpected(std::move(levels.error()));

  auto permits = async::PermitSemaphore::create(concurrency_limit_);
  // Spawning on the coroutine's own executor lets the tasks inherit any delegation depth it
  // carries.
  const async::Executor ex = co_await internal::asio::this_coro::executor;
  OrchestrationResult result;
  for (const std::vector<std::string>& level : *levels) {
    // Needs no permit: the limit is at least 1 and levels run one after another.
    if (level.size() == 1) {
      const std::string& name = level.front();
      const AgentHandle agent = agents_.find(name);
      if (!agent) co_return unexpected(not_found(name));
      AgentOutcome outcome = co_await agent->run(agent_input(dependencies_, name, result.agent_results, input));
      if (!outcome) co_return unexpected(std::move(outcome.error()));
      result.agent_results.insert(name, std::move(*outcome));
      continue;
    }
    // The join set cancels only its own token, which the tasks are not given; this one is what
    // reaches their wait for a permit. An agent already running is not stopped by it.
    async::CancellationToken stop;
    // Cancelled on every way out, so tasks still waiting for a permit never start.
    struct StopOnExit {
      async::CancellationToken token;
      ~StopOnExit() { token.cancel(); }
    } stop_on_exit{stop};
    internal::JoinSet<AgentOutcome> tasks(level.size());
    for (const std::string& name : level) {
      const AgentHandle agent = agents_.find(name);
      if (!agent) co_return unexpected(not_found(name));
      // Inputs are built before any outcome of this level is taken, so agents of one level never
      // see each other's answers.
      tasks.spawn(ex, run_with_permit(agent, agent_input(dependencies_, name, result.agent_results, input), permits, stop));
    }
    while (tasks.pending() > 0) {
      auto waiting = tasks.next();
      internal::JoinSet<AgentOutcome>::Finished finished = co_await std::move(waiting);
      if (auto* panic = std::get_if<std::string>(&finished.outcome)) {
        co_return unexpected(AgentError::configuration(fmt::format("agent task panicked: {}", *panic)));
      }
      AgentOutcome& outcome = std::get<AgentOutcome>(finished.outcome);
      if (!outcome) co_return unexpected(std::move(outcome.error()));
      // Answers are stored in finishing order, which the default final text follows. With level a,
      // b and b done first, index 1 gives b, so b's block comes before a's.
      result.agent_results.insert(level[finished.index], std::move(*outcome));
    }
  }

  result.final_output = aggregator_ && *aggregator_ ? (*aggregator_)(result.agent_results)
                                                    : join_agent_outputs(result.agent_results);
  for (const auto& [name, agent_result] : result.agent_results) result.total_tokens += agent_result.total_tokens;
  // Counts the agents that answered, not the iterations each one made: three participants give 3.
  result.total_iterations = static_cast<std::uint32_t>(result.agent_results.size());
  co_return std::move(result);
}

}  // namespace verided::pellix::agents::orchestration
