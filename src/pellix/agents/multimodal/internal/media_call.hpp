// The one road of the multimodal requests to a model: a request with the fixed sampling
// settings (seed 42, at most 4096 output tokens, nothing else set), the outbound-effect
// check of the model call, then the client. A client failure becomes an LLM-API error of
// the caller's provider name with status 0, whatever status the provider answered.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::agents::multimodal::internal {

inline constexpr std::int64_t kMediaSeed = 42;
inline constexpr std::uint32_t kMediaMaxTokens = 4096;

llm::LlmRequest media_request(std::string model, std::string system_prompt, llm::ConversationTurn turn);

// The reply's content text. Refused or undecided: the check's error, nothing sent. A
// client failure: LLM-API error (`provider`, status 0, `failure_prefix` + its text).
async::Task<Result<std::string, llm::AgentError>> ask_model(executor::InterceptorHandle interceptor,
                                                            std::shared_ptr<const llm::LlmClient> client,
                                                            llm::LlmRequest request, std::string provider,
                                                            std::string failure_prefix);

}  // namespace verided::pellix::agents::multimodal::internal
