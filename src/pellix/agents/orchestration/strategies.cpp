/*
 * Implements the four orchestration strategies and the template substitution that pipeline steps
 * use. execute_strategy picks one coroutine by the active variant alternative. The sequential,
 * hierarchical and pipeline runs await one agent at a time and share RunCounters: test the
 * ceilings, run the agent, then record its result. The parallel run starts its agents together, so
 * it tests the ceilings once beforehand and collects outcomes as they finish. Agents, config,
 * coordinator name and steps are passed by reference down to these coroutines, so they must
 * outlive the run.
 */
#include "pellix/agents/orchestration/strategies.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/saturating.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/orchestration/internal/task_race.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

constexpr std::string_view kStrategyTarget = "pellix_agents::orchestration::strategies";
// Plain search text, not an fmt format: both braces here are literal.
constexpr std::string_view kReferenceOpen = "{{";
constexpr std::string_view kReferenceSuffix = ".response}}";

using AgentOutcome = Result<AgentResult, AgentError>;
using StrategyOutcome = Result<OrchestrationResult, AgentError>;

// The counters of one run and the ceiling test before each invocation.
struct RunCounters {
  const OrchestrationConfig& config;
  std::uint32_t calls = 0;
  std::uint32_t iterations = 0;
  OrchestrationResult result;

  // Must be called before an invocation, since it tests what has already been recorded. With
  // max_agent_calls at 2, the first two calls pass and the third is refused; a ceiling of 0
  // refuses the first.
  std::optional<AgentError> ceiling_reached() const {
    if (calls >= config.max_agent_calls) return AgentError::max_iterations(config.max_agent_calls);
    // An agent's iterations are known only once it has finished, so the sum can pass the ceiling:
    // at 49 of 50 another agent still starts, and if it reports 10 the sum becomes 59 and the next
    // agent is refused.
    if (iterations >= config.max_total_iterations) return AgentError::max_iterations(config.max_total_iterations);
    return std::nullopt;
  }
  void record(const std::string& name, AgentResult agent_result) {
    ++calls;
    // Saturates because a sum that wrapped round to a small number would pass the ceiling test
    // again.
    iterations = core::saturating_add(iterations, agent_result.iterations);
    result.total_tokens += agent_result.total_tokens;
    // Moves the result away, so the counts above are read first and callers copy the response out
    // before they call record.
    result.agent_results.insert(name, std::move(agent_result));
  }
};

// An agent the run goes on without (fail-fast off): a warning, and its error in the result,
// so the answer never reads as every agent's.
void note_failure(OrchestrationResult& result, std::string_view message, const std::string& name,
                  const AgentError& error) {
  std::string text = error.to_string();
  verided::observability::emit(verided::observability::Level::Warn, kStrategyTarget, message,
                               {{"agent", name}, {"error", text}});
  result.agent_errors.push_back({name, std::move(text)});
}

// Owns its handle and input by value, so a task the parallel run has given up on still holds its
// agent until it finishes.
async::Task<AgentOutcome> run_held(AgentHandle agent, std::string input) {
  co_return co_await agent->run(std::move(input));
}

// A chain: the first agent gets the run's input and each later one its predecessor's response. An
// error ends the run whatever fail_fast says, because the next agent would have nothing to read.
// With no agents the input itself comes back as the output.
async::Task<StrategyOutcome> run_sequential(const RegisteredAgents& agents, const OrchestrationConfig& config,
                                            std::string input) {
  RunCounters counters{config};
  std::string current = std::move(input);
  for (const auto& [name, agent] : agents) {
    if (auto ceiling = counters.ceiling_reached()) co_return unexpected(std::move(*ceiling));
    AgentOutcome outcome = co_await agent->run(current);
    if (!outcome) co_return unexpected(std::move(outcome.error()));
    // Copied before record moves the outcome away.
    current = outcome->response;
    counters.record(name, std::move(*outcome));
  }
  counters.result.final_output = std::move(current);
  // Counts agent calls, not the iterations agents reported: three agents reporting 4 each give 3
  // here, while the ceiling test worked with 12.
  counters.result.total_iterations = counters.calls;
  co_return std::move(counters.result);
}

async::Task<StrategyOutcome> run_parallel(const RegisteredAgents& agents, const OrchestrationConfig& config,
                                          std::string input) {
  // Clamped before the cast, so a huge set cannot wrap to a small count and slip under the
  // ceilings.
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(agents.size(), UINT32_MAX));
  // The whole run is refused before a task starts: three agents against a ceiling of 2 run none.
  // The next test counts one iteration per agent; the iterations they report later are not summed
  // here.
  if (config.max_agent_calls < n) co_return unexpected(AgentError::max_iterations(config.max_agent_calls));
  if (config.max_total_iterations < n) co_return unexpected(AgentError::max_iterations(config.max_total_iterations));

  // Filled in spawn order, so the index of a finished task finds its agent's name. The pointers
  // refer into `agents`, which outlives this run.
  std::vector<const std::string*> names;
  names.reserve(agents.size());
  internal::JoinSet<AgentOutcome> tasks(agents.size());
  const async::Executor ex = co_await internal::asio::this_coro::executor;
  for (const auto& [name, agent] : agents) {
    names.push_back(&name);
    tasks.spawn(ex, run_held(agent, input));
  }

  OrchestrationResult result;
  std::optional<AgentError> first_error;
  while (tasks.pending() > 0) {
    auto waiting = tasks.next();
    internal::JoinSet<AgentOutcome>::Finished finished = co_await std::move(waiting);
    // The string alternative carries a task's failure that is not an AgentError. It ends the run
    // even with fail_fast off.
    if (auto* panic = std::get_if<std::string>(&finished.outcome)) {
      co_return unexpected(AgentError::configuration(fmt::format("agent task panicked: {}", *panic)));
    }
    AgentOutcome& outcome = std::get<AgentOutcome>(finished.outcome);
    if (!outcome) {
      if (config.fail_fast) co_return unexpected(std::move(outcome.error()));
      // Reads the error before the next line may move it away.
      note_failure(result, "agent failed in parallel orchestration", *names[finished.index], outcome.error());
      // First by completion, not by registration; it is returned only if no agent succeeds.
      if (!first_error) first_error = std::move(outcome.error());
      continue;
    }
    result.total_tokens += outcome->total_tokens;
    result.agent_results.insert(*names[finished.index], std::move(*outcome));
  }
  // Partial success is enough with fail_fast off: the run fails only when no result was stored.
  // Without a first error either, as with an empty agent set, the generic message is used.
  if (result.agent_results.empty()) {
    if (first_error) co_return unexpected(std::move(*first_error));
    co_return unexpected(AgentError::configuration("all agents failed in parallel execution"));
  }
  result.final_output = join_agent_outputs(result.agent_results);
  // Counts the agents started, including those that failed.
  result.total_iterations = n;
  co_return std::move(result);
}

// The coordinator runs first on the run's input, then the other agents run one by one in
// registration order, each on the coordinator's response. Their answers are kept in the result but
// do not change the final output.
async::Task<StrategyOutcome> run_hierarchical(const RegisteredAgents& agents, const OrchestrationConfig& config,
                                              const std::string& coordinator, std::string input) {
  const AgentHandle lead = agents.find(coordinator);
  if (!lead) {
    co_return unexpected(AgentError::configuration(
        fmt::format("coordinator agent '{}' not found in registered agents", coordinator)));
  }
  RunCounters counters{config};
  if (auto ceiling = counters.ceiling_reached()) co_return unexpected(std::move(*ceiling));
  AgentOutcome led = co_await lead->run(std::move(input));
  // A coordinator failure ends the run even with fail_fast off, since the sub-agents' input would
  // be missing.
  if (!led) co_return unexpected(std::move(led.error()));
  const std::string coordinator_output = led->response;
  counters.record(coordinator, std::move(*led));

  for (const auto& [name, agent] : agents) {
    // The coordinator may be registered at any position, so it is skipped by name to keep it from
    // running twice.
    if (name == coordinator) continue;
    if (auto ceiling = counters.ceiling_reached()) co_return unexpected(std::move(*ceiling));
    AgentOutcome outcome = co_await agent->run(coordinator_output);
    if (outcome) {
      counters.record(name, std::move(*outcome));
    } else if (config.fail_fast) {
      co_return unexpected(std::move(outcome.error()));
    } else {
      note_failure(counters.result, "sub-agent failed in hierarchical orchestration", name, outcome.error());
    }
  }
  counters.result.final_output = coordinator_output;
  counters.result.total_iterations = counters.calls;
  co_return std::move(counters.result);
}

// Steps run in list order and may name the same agent more than once. An error ends the run
// whatever fail_fast says.
async::Task<StrategyOutcome> run_pipeline(const RegisteredAgents& agents, const OrchestrationConfig& config,
                                          const std::vector<PipelineStep>& steps, std::string input) {
  RunCounters counters{config};
  StepOutputs outputs;
  for (const PipelineStep& step : steps) {
    if (auto ceiling = counters.ceiling_reached()) co_return unexpected(std::move(*ceiling));
    // Looked up only when the step is reached, so earlier steps have already run when an unknown
    // name is reported.
    const AgentHandle agent = agents.find(step.agent);
    if (!agent) {
      co_return unexpected(
          AgentError::configuration(fmt::format("pipeline step references unknown agent '{}'", step.agent)));
    }
    // `input` is lent, not moved, because later steps may ask for the run's input too.
    Result<std::string, AgentError> step_input = resolve_step_input(step.input, input, outputs);
    if (!step_input) co_return unexpected(std::move(step_input.error()));
    AgentOutcome outcome = co_await agent->run(std::move(*step_input));
    if (!outcome) co_return unexpected(std::move(outcome.error()));
    // Overwrites the agent's earlier response, so later steps see its latest one. Must come before
    // record, which moves the outcome.
    outputs[step.agent] = outcome->response;
    counters.record(step.agent, std::move(*outcome));
  }
  const ResultsMap& results = counters.result.agent_results;
  // Empty only when there were no steps, as a failing step has already returned; such a run
  // succeeds with an empty output.
  counters.result.final_output = results.empty() ? std::string() : results.entries().back().second.response;
  counters.result.total_iterations = counters.calls;
  co_return std::move(counters.result);
}

// The output named by a reference "{{name.response}}" that starts at `open`, with the
// reference's length; none when no reference to an agent with an output starts there.
const std::string* reference_at(std::string_view text, std::size_t open, const StepOutputs& outputs,
                                std::size_t& reference_length) {
  const std::size_t name_start = open + kReferenceOpen.size();
  const std::size_t suffix = text.find(kReferenceSuffix, name_start);
  if (suffix == std::string_view::npos) return nullptr;
  // The name is everything up to the nearest suffix, stray braces included, and must match a key
  // exactly.
  const auto found = outputs.find(std::string(text.substr(name_start, suffix - name_start)));
  if (found == outputs.end()) return nullptr;
  // Measured from `open`: for "{{a.response}}" at 0 the suffix is at 3 and 11 long, giving 14.
  // Written only on success.
  reference_length = suffix + kReferenceSuffix.size() - open;
  return &found->second;
}

std::string substitute_references(std::string_view text, const StepOutputs& outputs) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find(kReferenceOpen, pos);
    if (open == std::string_view::npos) break;
    std::size_t length = 0;
    // Advancing by one brace on a miss matters for "{{{a.response}}": at 0 the name reads "{a" and
    // is unknown, so one brace is copied, and the search from 1 finds the reference to "a".
    const std::string* output = reference_at(text, open, outputs, length);
    if (output == nullptr) {
      // Not a reference here; one may still start at the next brace.
      out.append(text.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(text.substr(pos, open - pos)).append(*output);
    // Continues in the template behind the reference, so `pos` never points into substituted text.
    pos = open + length;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string_view OrchestrationStrategy::name() const {
  // Indexed by the variant's position, so the order here must match the order of its alternatives.
  static constexpr std::string_view kNames[] = {"sequential", "parallel", "hierarchical", "pipeline"};
  return kNames[kind.index()];
}

AgentHandle RegisteredAgents::add(std::string name, AgentHandle agent) {
  // `index_` holds positions in `entries_`. They stay valid because entries are appended or
  // replaced in place, never removed or moved.
  if (const auto it = index_.find(name); it != index_.end()) {
    AgentHandle previous = std::move(entries_[it->second].second);
    entries_[it->second].second = std::move(agent);
    return previous;
  }
  // Must precede the append: the size is then the new entry's position, and `name` is still intact
  // to be copied as the key.
  index_.emplace(name, entries_.size());
  entries_.emplace_back(std::move(name), std::move(agent));
  return nullptr;
}

// Returns null for an unknown name, which the strategies turn into their own configuration errors.
// The temporary string is needed because the index is keyed by std::string.
AgentHandle RegisteredAgents::find(std::string_view name) const {
  const auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : entries_[it->second].second;
}

Result<std::string, AgentError> resolve_step_input(const StepInput& input, std::string_view run_input,
                                                   const StepOutputs& outputs) {
  return std::visit(
      core::Overloaded{
          [&](const StepInput::RunInput&) -> Result<std::string, AgentError> { return std::string(run_input); },
          [&](const StepInput::FromAgent& from) -> Result<std::string, AgentError> {
            const auto found = outputs.find(from.agent);
            if (found != outputs.end()) return found->second;
            return unexpected(AgentError::configuration(fmt::format(
                "pipeline step references output from agent '{}' which has not run yet or does not exist", from.agent)));
          },
          [&](const StepInput::Template& tmpl) -> Result<std::string, AgentError> {
            // This case cannot fail: an unknown reference remains in the text, unlike the missing
            // output above, which is an error.
            return substitute_references(tmpl.text, outputs);
          }},
      input.kind);
}

async::Task<Result<OrchestrationResult, AgentError>> execute_strategy(const RegisteredAgents& agents,
                                                                      const OrchestrationConfig& config,
                                                                      std::string input) {
  const auto& kind = config.strategy.kind;
  if (std::holds_alternative<OrchestrationStrategy::Sequential>(kind)) {
    co_return co_await run_sequential(agents, config, std::move(input));
  }
  if (std::holds_alternative<OrchestrationStrategy::Parallel>(kind)) {
    co_return co_await run_parallel(agents, config, std::move(input));
  }
  if (const auto* hierarchical = std::get_if<OrchestrationStrategy::Hierarchical>(&kind)) {
    co_return co_await run_hierarchical(agents, config, hierarchical->coordinator, std::move(input));
  }
  // Reached as the last alternative left; std::get throws for any other, so a new strategy needs
  // its own branch above.
  const auto& pipeline = std::get<OrchestrationStrategy::Pipeline>(kind);
  co_return co_await run_pipeline(agents, config, pipeline.steps, std::move(input));
}

}  // namespace verided::pellix::agents::orchestration
