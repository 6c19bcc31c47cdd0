// The contract of every agent the orchestration strategies drive, and the record a
// multi-agent run answers.
//
// An `OrchestrationAgent` is held by shared handle and may be run by several strategies at
// once; each implementation protects its own state. `ResultsMap` and
// `OrchestrationResult` are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/agent_engine/agent_records.hpp"
#include "pellix/memory/agent_memory.hpp"

namespace verided::pellix::agents::orchestration {

// The context several agents of one run share.
using SharedContext = std::shared_ptr<memory::AgentMemory>;

class OrchestrationAgent {
 public:
  virtual ~OrchestrationAgent() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  // REQUIRES: the agent outlives the task (callers hold it by shared handle).
  virtual async::Task<Result<AgentResult, AgentError>> run(std::string input) const = 0;
  // By default the plain run; the context is not read.
  virtual async::Task<Result<AgentResult, AgentError>> run_with_context(std::string input, SharedContext context) const;
};

using AgentHandle = std::shared_ptr<const OrchestrationAgent>;

// Agent name to result in first-insertion order; inserting a present name replaces its
// value where it stands.
class ResultsMap {
 public:
  void insert(std::string name, AgentResult result);
  const AgentResult* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::string, AgentResult>>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, AgentResult>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// An agent of a run that went on without it (fail-fast off): its name and its error's text.
struct AgentFailure {
  std::string agent;
  std::string error;
  friend bool operator==(const AgentFailure&, const AgentFailure&) = default;
};

struct OrchestrationResult {
  ResultsMap agent_results;
  // The agents that failed while the run went on, in the order they failed; their answers
  // are missing from `agent_results` and from `final_output`.
  std::vector<AgentFailure> agent_errors;
  std::string final_output;
  std::uint64_t total_tokens = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t total_iterations = 0;
};

// With exactly one entry its response; otherwise one block "--- {name} ---\n{response}"
// per entry in map order, joined with "\n\n" (no entry: the empty text).
std::string join_agent_outputs(const ResultsMap& results);

}  // namespace verided::pellix::agents::orchestration
