// The failure diagnoser and the plan recomposer: the recovery half of the plan monitor's
// loop. The diagnoser classifies a failed node's error into a diagnosis; the recomposer
// asks for concrete recovery actions on the plan. One structured request each, with fixed
// prompts and schemas.
//
// Stateless between calls and read-only: one engine may serve concurrent calls. An engine
// must outlive every call it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/planning/decomposer.hpp"
#include "pellix/agents/planning/diagnosis.hpp"
#include "pellix/agents/records/recomposition.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::pellix::agents {

class Diagnoser {
 public:
  static constexpr std::string_view kSystemPrompt =
      "You are a failure diagnosis engine. Analyze the error and classify it into one of 5 categories: TRANSIENT "
      "(retry may help), PERMANENT (will not succeed), RESOURCE (budget/quota hit), DEPENDENCY (upstream failure), "
      "CONFIGURATION (setup issue). Suggest a recovery strategy: RETRY, REPLACE, SKIP, RESTRUCTURE, or ABORT.";

  explicit Diagnoser(executor::structured_llm::GovernedClient client, std::uint32_t max_retries = kPlanningMaxRetries)
      : client_(std::move(client)), max_retries_(max_retries) {}

  // The request a diagnosis sends: the error text as given, then the node and the plan
  // context when given.
  executor::structured_llm::StructuredRequest request(std::string_view error, const std::optional<std::string>& node_id,
                                                      const std::optional<std::string>& context) const;

  // Errors of the request pass unchanged; a reply that does not read as a diagnosis fails
  // at once ("diagnosis: ..."), without asking again.
  async::Task<Result<Diagnosis, executor::OrchestrationError>> diagnose(std::string error,
                                                                        std::optional<std::string> node_id,
                                                                        std::optional<std::string> context) const;

 private:
  executor::structured_llm::GovernedClient client_;
  std::uint32_t max_retries_;
};

class Recomposer {
 public:
  static constexpr std::string_view kSystemPrompt =
      "You are a plan recovery engine. Given a failure diagnosis and plan state, produce specific recovery actions. "
      "Choose from: retry_node, replace_node, skip_node, add_node, remove_node, abort_plan. Prefer minimal "
      "modifications that preserve the existing plan structure.";

  explicit Recomposer(executor::structured_llm::GovernedClient client, std::uint32_t max_retries = kPlanningMaxRetries)
      : client_(std::move(client)), max_retries_(max_retries) {}

  // The request a recomposition sends; the diagnosis's context is not part of it.
  executor::structured_llm::StructuredRequest request(std::string_view failed_node_id, const Diagnosis& diagnosis,
                                                      const std::optional<std::string>& topology) const;

  // A reply that does not read as a recomposition result is asked again within the retry
  // limit; one without actions fails at once ("recomposition produced zero actions").
  async::Task<Result<RecompositionResult, executor::OrchestrationError>> recompose(
      std::string failed_node_id, Diagnosis diagnosis, std::optional<std::string> topology) const;

 private:
  executor::structured_llm::GovernedClient client_;
  std::uint32_t max_retries_;
};

}  // namespace verided::pellix::agents
