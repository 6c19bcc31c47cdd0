// The plan composer: turns the subtasks of a decomposition and the agents designed for
// them into a composed plan, one node per subtask, with the dependency edges the model
// proposes through one structured request (each edge checked strictly) followed by the
// dependencies the subtasks declared themselves.
//
// A composition keeps no state in the composer: one composer may serve concurrent
// compositions. It must outlive every composition it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/agents/planning/decomposer.hpp"
#include "pellix/agents/planning/designed_agent_spec.hpp"
#include "pellix/agents/planning/subtask.hpp"
#include "pellix/agents/records/composed_plan.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::pellix::agents {

class Composer {
 public:
  static constexpr std::string_view kSystemPrompt =
      "You are a plan composition engine. Given subtasks with their dependencies, create an execution plan by "
      "specifying edges between nodes. Use data_dependency for output-to-input data flow, and completion_dependency "
      "when ordering matters but no data flows. Mark nodes as optional if their failure should not block the plan.";

  explicit Composer(executor::structured_llm::GovernedClient client, std::uint32_t max_retries = kPlanningMaxRetries)
      : client_(std::move(client)), max_retries_(max_retries) {}

  // One line per subtask: "  i: description (complexity: c, deps: [..])", c with one
  // fraction digit; lines joined by line feeds.
  static std::string subtask_listing(std::span<const Subtask> subtasks);

  // The request a composition of `subtasks` sends.
  executor::structured_llm::StructuredRequest request(std::span<const Subtask> subtasks) const;

  // Position i of `agent_specs` belongs to subtask i; the list may be shorter. An empty
  // subtask list fails with a plan-validation error before any request; errors of the
  // request pass unchanged; a reply that fails a check abandons the composition.
  async::Task<Result<ComposedPlan, executor::OrchestrationError>> compose(
      std::vector<Subtask> subtasks, std::vector<std::optional<DesignedAgentSpec>> agent_specs) const;

  // The plan a parsed reply describes for these subtasks and specifications.
  static Result<ComposedPlan, executor::OrchestrationError> read_reply(
      const core::json::Json& reply, std::span<const Subtask> subtasks,
      std::span<const std::optional<DesignedAgentSpec>> agent_specs);

 private:
  executor::structured_llm::GovernedClient client_;
  std::uint32_t max_retries_;
};

}  // namespace verided::pellix::agents
