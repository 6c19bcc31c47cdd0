// Ensemble and map-reduce agents, and the run they share: the member (or map) agents run
// on their inputs, all at once or one after another, their outcomes are collected in
// member order whatever order they finish in, and a reducer turns the list into one
// answer. An ensemble gives every member the whole input and by default takes a
// majority vote; a map-reduce agent gives map agent i chunk i of the split input and by
// default concatenates.
//
// Configured by one owner, then shared: runs may proceed at once. Governance is asked
// once per run with the agent's name as the target; members without an interceptor of
// their own are not gated per LLM call. The parallel map phase starts one task per agent,
// with no limit beyond their number.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/dx/map_input_split.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::pellix::agents::orchestration {

using MemberOutcome = Result<AgentResult, AgentError>;
// From the member outcomes, in member order, to one answer.
using Reducer = std::shared_ptr<const std::function<MemberOutcome(const std::vector<MemberOutcome>&)>>;

namespace reducers {
// Each keeps the first error and answers it when no outcome is a result (the
// configuration error "no results to reduce" for no outcomes); otherwise errors are
// ignored.
// The responses joined with "\n"; a fresh session id, summed total tokens and durations,
// zero prompt and completion tokens, one iteration, no tool calls.
MemberOutcome concatenate(const std::vector<MemberOutcome>& outcomes);
// The response given most often (byte-wise), the first seen among equals; the other
// fields as for concatenate, summed over all results.
MemberOutcome majority_vote(const std::vector<MemberOutcome>& outcomes);
// The result with the longest response in bytes (the first among equals), unchanged.
MemberOutcome longest_answer(const std::vector<MemberOutcome>& outcomes);

// The built-in reducer of a binding name: "majority_vote", "concat", "best_score".
std::optional<Reducer> by_name(std::string_view name);
}  // namespace reducers

// The shared run: one chunk per agent (dx::split_map_input; without a splitter every
// agent gets the whole input), the agents run at once or in order, every outcome
// collected in agent order (a task that ends abnormally gives the tool-execution error
// "map task panicked: {cause}"), then the reducer's answer. With `fail_fast` a member's
// failure is the run's error, unchanged (the members still running are given up on, those
// not started in order are not run). Without it the reducer takes the answers there are, and
// its answer carries the tally: members asked and answered, each failed one with its error,
// and the reason "partial" when any failed; a reducer's error passes unchanged.
async::Task<MemberOutcome> run_ensemble(std::vector<AgentHandle> agents, Reducer reducer, bool parallel,
                                        bool fail_fast, std::shared_ptr<const dx::MapSplitter> splitter,
                                        std::string input);

// Refusal of an ensemble without members: "ensemble agent {name} requires at least one
// member agent".
struct EnsembleConstructionError {
  std::string name;
  std::string to_string() const;
};
// Refusal of a map-reduce agent without map agents: "map-reduce agent {name} requires at
// least one map agent".
struct MapReduceConstructionError {
  std::string name;
  std::string to_string() const;
};

class EnsembleAgent final : public OrchestrationAgent {
 public:
  // Majority vote, parallel, no interceptor.
  static Result<std::shared_ptr<EnsembleAgent>, EnsembleConstructionError> create(std::string name,
                                                                                  std::vector<AgentHandle> members);

  void set_reducer(Reducer reducer) { reducer_ = std::move(reducer); }
  void set_parallel(bool parallel) { parallel_ = parallel; }
  // On (the default): a member's failure is the run's error. Off: the vote goes on over the
  // members that answered and the result lists the failed ones.
  void set_fail_fast(bool fail_fast) { fail_fast_ = fail_fast; }
  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }

  std::string_view name() const override { return name_; }
  // "Ensemble agent '{name}' voting across members".
  std::string_view description() const override { return description_; }
  // The gate (kind llm, target the name), then the shared run.
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override;

  EnsembleAgent(std::string name, std::vector<AgentHandle> members);

 private:
  std::string name_;
  std::string description_;
  std::vector<AgentHandle> members_;
  Reducer reducer_;
  executor::InterceptorHandle interceptor_;
  bool parallel_ = true;
  bool fail_fast_ = true;
};

class MapReduceAgent final : public OrchestrationAgent {
 public:
  // Parallel, no splitter or interceptor. The reducer is released when refused.
  static Result<std::shared_ptr<MapReduceAgent>, MapReduceConstructionError> create(std::string name,
                                                                                    std::vector<AgentHandle> map_agents,
                                                                                    Reducer reducer);

  void set_splitter(std::shared_ptr<const dx::MapSplitter> splitter) { splitter_ = std::move(splitter); }
  void set_parallel(bool parallel) { parallel_ = parallel; }
  // As for the ensemble: on (the default), a map agent's failure is the run's error.
  void set_fail_fast(bool fail_fast) { fail_fast_ = fail_fast; }
  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }

  std::string_view name() const override { return name_; }
  // "MapReduce agent '{name}' mapping across workers".
  std::string_view description() const override { return description_; }
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override;

  MapReduceAgent(std::string name, std::vector<AgentHandle> map_agents, Reducer reducer);

 private:
  std::string name_;
  std::string description_;
  std::vector<AgentHandle> map_agents_;
  Reducer reducer_;
  std::shared_ptr<const dx::MapSplitter> splitter_;
  executor::InterceptorHandle interceptor_;
  bool parallel_ = true;
  bool fail_fast_ = true;
};

}  // namespace verided::pellix::agents::orchestration
