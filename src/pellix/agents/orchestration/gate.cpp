/*
 * Turns the interceptor's answer on an outbound LLM call into an optional error that callers can
 * return as it is, where an empty value means go ahead.
 */
#include "pellix/agents/orchestration/internal/gate.hpp"

namespace verided::pellix::agents::orchestration::internal {

async::Task<std::optional<llm::AgentError>> refusal_of_llm_call(executor::InterceptorHandle interceptor,
                                                                std::string_view target) {
  if (!interceptor) co_return std::nullopt;
  auto checking = executor::outbound_effect::check_async(std::move(interceptor), executor::OutboundEffect::llm(target));
  executor::CheckOutcome outcome = co_await std::move(checking);
  if (outcome.allowed()) co_return std::nullopt;
  // Relies on an outcome that is not allowed carrying an error.
  co_return std::move(*outcome.error);
}

}  // namespace verided::pellix::agents::orchestration::internal
