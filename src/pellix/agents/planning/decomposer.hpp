// The decomposer: breaks an objective into subtasks through one structured LLM request
// (a fixed system prompt, the objective with the available context keys, the
// decomposition schema) and reads the parsed reply into validated subtasks.
//
// Stateless between calls and read-only: one engine may serve concurrent calls. The engine
// must outlive every call it starts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/planning/subtask.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::pellix::agents {

// The retry limit the plan monitor gives every planning engine's structured requests.
inline constexpr std::uint32_t kPlanningMaxRetries = 2;

class Decomposer {
 public:
  static constexpr std::string_view kSystemPrompt =
      "You are a task decomposition engine. Break down the given objective into concrete, actionable subtasks. Each "
      "subtask should be independently executable by a specialized agent. Assign complexity scores (0.0-1.0) based on "
      "estimated difficulty. List dependencies by subtask index (0-based). Specify which context keys each subtask "
      "needs from the available set.";

  explicit Decomposer(executor::structured_llm::GovernedClient client, std::uint32_t max_retries = kPlanningMaxRetries)
      : client_(std::move(client)), max_retries_(max_retries) {}

  // The request a decomposition sends: the objective unchanged, then the context keys when
  // there are any.
  executor::structured_llm::StructuredRequest request(std::string_view objective,
                                                      std::span<const std::string> context_keys) const;

  // An objective that is blank after trimming fails with the configuration error
  // "objective cannot be empty" and sends nothing; errors of the request pass unchanged.
  async::Task<Result<std::vector<Subtask>, executor::OrchestrationError>> decompose(
      std::string objective, std::vector<std::string> context_keys) const;

 private:
  executor::structured_llm::GovernedClient client_;
  std::uint32_t max_retries_;
};

}  // namespace verided::pellix::agents
