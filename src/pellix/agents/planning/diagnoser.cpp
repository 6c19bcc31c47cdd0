/*
 * Turns a failed node's error into a diagnosis, and a diagnosis into recovery actions, with one
 * structured model request for each step. Both engines build the prompt in request(), attach their
 * system prompt, reply schema and retry limit, and await chat_structured; errors of the request
 * are handed on as they came. The Diagnosis from the first engine is an input of the second, which
 * writes its category, cause, strategy and retry flag into the prompt. The Diagnoser receives
 * plain JSON and reads it after the request has ended, while the Recomposer has chat_structured
 * read the typed record.
 */
#include "pellix/agents/planning/diagnoser.hpp"

#include "pellix/agents/planning/reply_schemas.hpp"

namespace verided::pellix::agents {

namespace structured_llm = executor::structured_llm;
using executor::OrchestrationError;

structured_llm::StructuredRequest Diagnoser::request(std::string_view error, const std::optional<std::string>& node_id,
                                                     const std::optional<std::string>& context) const {
  structured_llm::StructuredRequest r;
  r.prompt = "Diagnose this failure:\n\nError: ";
  // Appended on its own because a string literal and a string_view cannot be joined with + before
  // C++26.
  r.prompt += error;
  // Presence decides, not content: an empty id that is given still adds its label line.
  if (node_id) r.prompt += "\nFailed node: " + *node_id;
  if (context) r.prompt += "\nPlan context: " + *context;
  r.system_prompt = std::string(kSystemPrompt);
  r.response_schema = diagnosis_schema();
  r.max_retries = max_retries_;
  return r;
}

async::Task<Result<Diagnosis, OrchestrationError>> Diagnoser::diagnose(std::string error,
                                                                       std::optional<std::string> node_id,
                                                                       std::optional<std::string> context) const {
  auto asking = structured_llm::chat_structured<core::json::Json>(client_, request(error, node_id, context));
  auto reply = co_await std::move(asking);
  if (!reply) co_return unexpected(std::move(reply.error()));
  co_return Diagnosis::deserialize(*reply);
}

structured_llm::StructuredRequest Recomposer::request(std::string_view failed_node_id, const Diagnosis& diagnosis,
                                                      const std::optional<std::string>& topology) const {
  structured_llm::StructuredRequest r;
  r.prompt = "Recover from this failure:\n\nFailed node: ";
  r.prompt += failed_node_id;
  r.prompt += "\nCategory: ";
  r.prompt += diagnosis_category_prompt_name(diagnosis.category);
  r.prompt += "\nRoot cause: " + diagnosis.root_cause;
  r.prompt += "\nSuggested strategy: ";
  r.prompt += strategy_prompt_name(diagnosis.suggested_strategy);
  r.prompt += diagnosis.retryable ? "\nRetryable: true" : "\nRetryable: false";
  if (topology) r.prompt += "\n\nCurrent plan topology:\n" + *topology;
  r.system_prompt = std::string(kSystemPrompt);
  r.response_schema = recomposition_schema();
  r.max_retries = max_retries_;
  return r;
}

async::Task<Result<RecompositionResult, OrchestrationError>> Recomposer::recompose(
    std::string failed_node_id, Diagnosis diagnosis, std::optional<std::string> topology) const {
  auto asking = structured_llm::chat_structured<RecompositionResult>(
      client_, request(failed_node_id, diagnosis, topology));
  auto result = co_await std::move(asking);
  if (!result) co_return unexpected(std::move(result.error()));
  // The recomposition schema sets no minimum length for "actions", so an empty list can satisfy it
  // and has to be caught here.
  if (result->actions.empty()) {
    co_return unexpected(OrchestrationError::structured_output_parse_failed(0, "recomposition produced zero actions"));
  }
  co_return std::move(*result);
}

}  // namespace verided::pellix::agents
