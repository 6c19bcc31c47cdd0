/*
 * Asks the model to split an objective into subtasks and reads its answer. decompose refuses a
 * blank objective, awaits the one structured request that request builds, and either passes on
 * that request's error or returns whatever Subtask::deserialize makes of the JSON.
 */
#include "pellix/agents/planning/decomposer.hpp"

#include "core/utf8.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"

namespace verided::pellix::agents {

namespace structured_llm = executor::structured_llm;
using executor::OrchestrationError;

structured_llm::StructuredRequest Decomposer::request(std::string_view objective,
                                                      std::span<const std::string> context_keys) const {
  structured_llm::StructuredRequest r;
  r.prompt = "Decompose this objective into subtasks:\n\n";
  r.prompt += objective;
  // Without keys the heading is left out as well; keys "a" and "b" end the prompt with "Available
  // context keys: a, b".
  if (!context_keys.empty()) {
    r.prompt += "\n\nAvailable context keys: ";
    for (std::size_t i = 0; i < context_keys.size(); ++i) {
      if (i > 0) r.prompt += ", ";
      r.prompt += context_keys[i];
    }
  }
  r.system_prompt = std::string(kSystemPrompt);
  r.response_schema = decomposition_schema();
  r.max_retries = max_retries_;
  return r;
}

async::Task<Result<std::vector<Subtask>, OrchestrationError>> Decomposer::decompose(
    std::string objective, std::vector<std::string> context_keys) const {
  // Trimming serves this test only; the prompt carries the objective with its outer white space.
  if (core::utf8::trim_white_space(objective).empty()) {
    co_return unexpected(OrchestrationError::configuration("objective cannot be empty"));
  }
  auto asking = structured_llm::chat_structured<core::json::Json>(client_, request(objective, context_keys));
  auto reply = co_await std::move(asking);
  if (!reply) co_return unexpected(std::move(reply.error()));
  co_return Subtask::deserialize(*reply);
}

}  // namespace verided::pellix::agents
