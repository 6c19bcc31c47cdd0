/*
 * Runs the outbound-effect check and the model request in strict sequence, so the client is not
 * reached until the check has allowed the call.
 */
#include "pellix/agents/agent_engine/llm_call.hpp"

#include "pellix/llm/chat.hpp"

namespace verided::pellix::agents {

async::Task<Result<llm::LlmResponse, llm::AgentError>> call_llm(executor::InterceptorHandle interceptor,
                                                                 std::shared_ptr<const llm::LlmClient> client,
                                                                 llm::LlmRequest request) {
  // The model name is read here, while the request is still whole; it is moved into the client
  // call further down.
  auto checking = executor::outbound_effect::check_async(std::move(interceptor),
                                                          executor::OutboundEffect::llm(request.model));
  const executor::CheckOutcome outcome = co_await std::move(checking);
  // The error is dereferenced only on the disallowed path.
  if (!outcome.allowed()) co_return unexpected(*outcome.error);
  auto sending = llm::complete(std::move(client), std::move(request));
  auto reply = co_await std::move(sending);
  if (!reply) co_return unexpected(llm::AgentError::from_llm_error(std::move(reply.error())));
  co_return std::move(*reply);
}

}  // namespace verided::pellix::agents
