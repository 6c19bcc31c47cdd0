// The one road of an agent's chat requests to the model: the outbound-effect check of the
// model call (kind llm, target the request's model), then the LLM client. A refused or
// undecided effect sends nothing; a client failure comes back as an AgentError.
//
// Stateless; any number of calls may run at once.
#pragma once

#include <memory>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::agents {

// No interceptor or no objection: the client's reply, or its failure converted by
// AgentError::from_llm_error. An objection: the HookBlocked error "outbound llm_call to
// '{model}' blocked by governance: {reason}". A failing interceptor: its own error.
async::Task<Result<llm::LlmResponse, llm::AgentError>> call_llm(executor::InterceptorHandle interceptor,
                                                                 std::shared_ptr<const llm::LlmClient> client,
                                                                 llm::LlmRequest request);

}  // namespace verided::pellix::agents
