/*
 * Runs a group of agents and folds their outcomes into one answer. Both agent classes ask their
 * interceptor first and then hand over to the shared run, which splits the input, collects one
 * outcome per agent, applies the reducer and tallies who answered. The reducers read the outcome
 * list without changing it, so the tally can still use it afterwards. A gate refusal, or a member
 * failure under fail-fast, returns before any reducer is called.
 */
#include "pellix/agents/orchestration/ensemble.hpp"

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "pellix/agents/orchestration/internal/gate.hpp"
#include "pellix/agents/orchestration/internal/task_race.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

// The results among the outcomes, or the answer when there is none: the first error, or
// "no results to reduce".
struct Sorted {
  // Points into the outcome list that was sorted, so that list must stay alive and unchanged while
  // these are used.
  std::vector<const AgentResult*> results;
  std::optional<AgentError> first_error;
};

Sorted sort_outcomes(const std::vector<MemberOutcome>& outcomes) {
  Sorted sorted;
  for (const MemberOutcome& outcome : outcomes) {
    if (outcome) {
      sorted.results.push_back(&*outcome);
    } else if (!sorted.first_error) {
      sorted.first_error = outcome.error();
    }
  }
  return sorted;
}

// Moves the stored error out, so call it last, when the sorted outcomes are no longer needed.
MemberOutcome nothing_to_reduce(Sorted& sorted) {
  if (sorted.first_error) return unexpected(std::move(*sorted.first_error));
  return unexpected(AgentError::configuration("no results to reduce"));
}

// A new result of `response` with the totals of every result.
AgentResult summed(std::string response, const std::vector<const AgentResult*>& results) {
  // Durations are added even when the members ran at once: two parallel runs of 300 ms and 500 ms
  // report 800 ms, not the elapsed time.
  AgentResult out;
  out.response = std::move(response);
  out.session_id = core::Uuid::new_v4();
  for (const AgentResult* r : results) {
    out.total_tokens += r->total_tokens;
    out.duration_ms += r->duration_ms;
  }
  out.iterations = 1;
  return out;
}

// The handle and chunk are taken by value, so the coroutine frame owns them. The agent therefore
// stays alive while the spawned task runs, whatever the collecting coroutine does meanwhile.
async::Task<MemberOutcome> run_member(AgentHandle agent, std::string chunk) {
  co_return co_await agent->run(std::move(chunk));
}

AgentError map_task_panicked(const std::string& cause) {
  return AgentError::tool_execution(fmt::format("map task panicked: {}", cause));
}

}  // namespace

namespace reducers {

MemberOutcome concatenate(const std::vector<MemberOutcome>& outcomes) {
  Sorted sorted = sort_outcomes(outcomes);
  if (sorted.results.empty()) return nothing_to_reduce(sorted);
  std::string joined;
  for (std::size_t i = 0; i < sorted.results.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(sorted.results[i]->response);
  }
  return summed(std::move(joined), sorted.results);
}

MemberOutcome majority_vote(const std::vector<MemberOutcome>& outcomes) {
  Sorted sorted = sort_outcomes(outcomes);
  if (sorted.results.empty()) return nothing_to_reduce(sorted);
  // The keys are views of the responses inside the outcomes, so nothing is copied until the winner
  // is turned into a string.
  std::vector<std::pair<std::string_view, std::size_t>> counts;  // first-seen order
  for (const AgentResult* r : sorted.results) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == r->response; });
    if (it == counts.end()) {
      counts.emplace_back(r->response, 1);
    } else {
      ++it->second;
    }
  }
  // There is a front entry because the empty case has already returned.
  const auto* winner = &counts.front();
  for (const auto& c : counts) {
    // The strict comparison settles ties for the earlier answer: responses A, B, B, A count two
    // each, and A wins because it was seen first.
    if (c.second > winner->second) winner = &c;
  }
  return summed(std::string(winner->first), sorted.results);
}

MemberOutcome longest_answer(const std::vector<MemberOutcome>& outcomes) {
  Sorted sorted = sort_outcomes(outcomes);
  if (sorted.results.empty()) return nothing_to_reduce(sorted);
  const AgentResult* best = sorted.results.front();
  for (const AgentResult* r : sorted.results) {
    // Strictly longer is required to replace the best so far, so equal lengths keep the earlier
    // member.
    if (r->response.size() > best->response.size()) best = r;
  }
  return *best;
}

// An unknown name gives no value, so a caller must test the result before dereferencing it; the
// constructors below pass only names listed here.
std::optional<Reducer> by_name(std::string_view name) {
  using Fn = std::function<MemberOutcome(const std::vector<MemberOutcome>&)>;
  if (name == "majority_vote") return std::make_shared<const Fn>(&majority_vote);
  if (name == "concat") return std::make_shared<const Fn>(&concatenate);
  if (name == "best_score") return std::make_shared<const Fn>(&longest_answer);
  return std::nullopt;
}

}  // namespace reducers

namespace {

// The members' outcomes in member order. With `fail_fast` the first failure (in the order the
// members finish) ends the collection: the members still running are given up on.
async::Task<Result<std::vector<MemberOutcome>, AgentError>> collect_outcomes(const std::vector<AgentHandle>& agents,
                                                                           std::vector<std::string> chunks,
                                                                           bool parallel, bool fail_fast) {
  std::vector<MemberOutcome> outcomes;
  outcomes.reserve(agents.size());
  if (!parallel) {
    for (std::size_t i = 0; i < agents.size(); ++i) {
      // Each chunk is moved into its agent's run, so there must be at least one chunk per agent,
      // at the same index.
      MemberOutcome outcome = co_await agents[i]->run(std::move(chunks[i]));
      // Returning here is what keeps the later members from being started. Without fail-fast the
      // error is stored like any other outcome and the loop goes on.
      if (!outcome && fail_fast) co_return unexpected(std::move(outcome.error()));
      outcomes.push_back(std::move(outcome));
    }
    co_return outcomes;
  }
  internal::JoinSet<MemberOutcome> tasks(agents.size());
  const async::Executor ex = co_await internal::asio::this_coro::executor;
  for (std::size_t i = 0; i < agents.size(); ++i) tasks.spawn(ex, run_member(agents[i], std::move(chunks[i])));
  // Tasks finish in any order, so each outcome is parked under its agent's index. If agents finish
  // as 2, 0, 1, the slots still read 0, 1, 2 afterwards.
  std::vector<std::optional<MemberOutcome>> slots(agents.size());
  while (tasks.pending() > 0) {
    auto waiting = tasks.next();
    internal::JoinSet<MemberOutcome>::Finished finished = co_await std::move(waiting);
    // A string in place of an outcome is the cause of a task that ended abnormally. Turning it
    // into an ordinary member error here lets the fail-fast test below treat it like any other
    // failure.
    MemberOutcome outcome = std::holds_alternative<std::string>(finished.outcome)
                                ? MemberOutcome(unexpected(map_task_panicked(std::get<std::string>(finished.outcome))))
                                : std::move(std::get<MemberOutcome>(finished.outcome));
    if (!outcome && fail_fast) {
      // The remaining tasks are aborted before the error is returned, since their outcomes will no
      // longer be read.
      tasks.abort_all();
      co_return unexpected(std::move(outcome.error()));
    }
    slots[finished.index].emplace(std::move(outcome));
  }
  // Dereferencing relies on each spawned task having reported once under its own index before the
  // loop above ended.
  for (auto& slot : slots) outcomes.push_back(std::move(*slot));
  co_return outcomes;
}

// What the reduced answer was made of: the members asked and answered, each failed one with
// its error; an answer from fewer members than asked is partial, and one from a member's cut
// answer keeps that member's reason.
void tally_members(const std::vector<AgentHandle>& agents, const std::vector<MemberOutcome>& outcomes,
                   AgentResult& reduced) {
  MemberTally tally;
  tally.asked = static_cast<std::uint32_t>(outcomes.size());
  std::optional<llm::FinishReason> cut;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      // Only the first cut answer in member order is remembered, whatever order the members
      // finished in.
      if (!cut && llm::is_cut(outcomes[i]->finish_reason)) cut = outcomes[i]->finish_reason;
      continue;
    }
    tally.failed.push_back({static_cast<std::uint32_t>(i), std::string(agents[i]->name()), outcomes[i].error().to_string()});
  }
  // With three members asked and one failed, this gives two answered, and the reason below becomes
  // partial.
  tally.answered = tally.asked - static_cast<std::uint32_t>(tally.failed.size());
  if (!tally.failed.empty()) {
    // A failed member outranks a cut one. A cut reason replaces only a plain stop, so any other
    // reason already set on the reduced result is left alone.
    reduced.finish_reason = llm::FinishReason::Partial;
  } else if (cut && reduced.finish_reason == llm::FinishReason::Stop) {
    reduced.finish_reason = *cut;
  }
  reduced.members = std::move(tally);
}

}  // namespace

async::Task<MemberOutcome> run_ensemble(std::vector<AgentHandle> agents, Reducer reducer, bool parallel,
                                        bool fail_fast, std::shared_ptr<const dx::MapSplitter> splitter,
                                        std::string input) {
  std::vector<std::string> chunks = dx::split_map_input(splitter, agents.size(), input);
  // The collection holds a reference to this coroutine's own list of agents, which lives in the
  // frame until the tally is done.
  auto collecting = collect_outcomes(agents, std::move(chunks), parallel, fail_fast);
  Result<std::vector<MemberOutcome>, AgentError> outcomes = co_await std::move(collecting);
  if (!outcomes) co_return unexpected(std::move(outcomes.error()));
  MemberOutcome reduced = (*reducer)(*outcomes);
  // The tally is attached only to a successful answer; a reducer's error has no result to carry
  // it.
  if (reduced) tally_members(agents, *outcomes, *reduced);
  co_return reduced;
}

std::string EnsembleConstructionError::to_string() const {
  return fmt::format("ensemble agent {} requires at least one member agent", name);
}

std::string MapReduceConstructionError::to_string() const {
  return fmt::format("map-reduce agent {} requires at least one map agent", name);
}

Result<std::shared_ptr<EnsembleAgent>, EnsembleConstructionError> EnsembleAgent::create(std::string name,
                                                                                        std::vector<AgentHandle> members) {
  // The refusal of an empty list lives here and not in the public constructor, so code that
  // constructs the agent directly bypasses it.
  if (members.empty()) return unexpected(EnsembleConstructionError{std::move(name)});
  return std::make_shared<EnsembleAgent>(std::move(name), std::move(members));
}

// The description is formatted from the member, not the parameter, which has already been moved
// from. This depends on the name being declared before the description in the class.
EnsembleAgent::EnsembleAgent(std::string name, std::vector<AgentHandle> members)
    : name_(std::move(name)),
      description_(fmt::format("Ensemble agent '{}' voting across members", name_)),
      members_(std::move(members)),
      reducer_(*reducers::by_name("majority_vote")) {}

async::Task<Result<AgentResult, AgentError>> EnsembleAgent::run(std::string input) const {
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor_, name_);
  if (refused) co_return unexpected(std::move(*refused));
  // Members and reducer are copied into the run's own parameters. The null splitter is what gives
  // every member the whole input.
  co_return co_await run_ensemble(members_, reducer_, parallel_, fail_fast_, nullptr, std::move(input));
}

Result<std::shared_ptr<MapReduceAgent>, MapReduceConstructionError> MapReduceAgent::create(
    std::string name, std::vector<AgentHandle> map_agents, Reducer reducer) {
  if (map_agents.empty()) return unexpected(MapReduceConstructionError{std::move(name)});
  return std::make_shared<MapReduceAgent>(std::move(name), std::move(map_agents), std::move(reducer));
}

// A null reducer selects concatenation, so passing none is valid here. The setters change the
// remaining defaults later, before the agent is shared.
MapReduceAgent::MapReduceAgent(std::string name, std::vector<AgentHandle> map_agents, Reducer reducer)
    : name_(std::move(name)),
      description_(fmt::format("MapReduce agent '{}' mapping across workers", name_)),
      map_agents_(std::move(map_agents)),
      reducer_(reducer ? std::move(reducer) : *reducers::by_name("concat")) {}

async::Task<Result<AgentResult, AgentError>> MapReduceAgent::run(std::string input) const {
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor_, name_);
  if (refused) co_return unexpected(std::move(*refused));
  // Differs from the ensemble's run in handing over the configured splitter; when none is set,
  // each map agent gets the whole input.
  co_return co_await run_ensemble(map_agents_, reducer_, parallel_, fail_fast_, splitter_, std::move(input));
}

}  // namespace verided::pellix::agents::orchestration
