/*
 * Turns a prepared chat turn into a request and carries it through the check, the client and the
 * reply test to a plain text. Callers run media_request first and hand its result to ask_model,
 * which awaits each stage before starting the next, so a failure ends the call at its own stage.
 */
#include "pellix/agents/multimodal/internal/media_call.hpp"

#include "pellix/llm/chat.hpp"

namespace verided::pellix::agents::multimodal::internal {

llm::LlmRequest media_request(std::string model, std::string system_prompt, llm::ConversationTurn turn) {
  llm::LlmRequest request;
  request.model = std::move(model);
  request.system_prompt = std::move(system_prompt);
  request.messages.push_back(std::move(turn));
  request.seed = kMediaSeed;
  request.max_tokens = kMediaMaxTokens;
  return request;
}

async::Task<Result<std::string, llm::AgentError>> ask_model(executor::InterceptorHandle interceptor,
                                                            std::shared_ptr<const llm::LlmClient> client,
                                                            llm::LlmRequest request, std::string provider,
                                                            std::string failure_prefix) {
  // The model name is read out of the request here, before the request is moved into the client
  // call below.
  auto checking = executor::outbound_effect::check_async(std::move(interceptor),
                                                          executor::OutboundEffect::llm(request.model));
  const executor::CheckOutcome verdict = co_await std::move(checking);
  if (!verdict.allowed()) co_return unexpected(*verdict.error);
  auto sending = llm::complete(std::move(client), std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) {
    co_return unexpected(llm::AgentError::llm_api(std::move(provider), failure_prefix + reply.error().to_string(), 0));
  }
  // A refused, filtered or failed reply holds no description to return.
  if (llm::is_no_answer(reply->finish_reason)) co_return unexpected(llm::AgentError::no_answer(*reply));
  // Reached only when the finish reason counts as an answer; an empty content text is passed on as
  // it is.
  co_return std::move(reply->content);
}

}  // namespace verided::pellix::agents::multimodal::internal
