// The chat entry of the LLM client: the sampling check, the mock short-circuit, the routed
// send (routing, composition, the attempt loop, decoding), the outcome events and the
// per-call metrics. `complete` keeps only the response; `complete_with_receipt` also the
// usage verdict and the call receipt the agent engine's accounting needs.
//
// The client is shared read-only; any number of calls may run at once, each on the
// caller's task. Dropping a call's task abandons its request and records nothing.
#pragma once

#include <memory>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"

namespace verided::pellix::llm {

class LlmClient;

// The first non-finite sampling field, in the order temperature, frequency_penalty,
// presence_penalty.
Result<void, LlmClientError> check_sampling(const LlmRequest& request);

// Routing, composition, the attempt loop and decoding, without the entry's events and
// metrics: what the agent engine and the executor await.
async::Task<Result<CompletionOutcome, LlmClientError>> send_routed(std::shared_ptr<const LlmClient> client,
                                                                   LlmRequest request);

async::Task<Result<CompletionOutcome, LlmClientError>> complete_with_receipt(std::shared_ptr<const LlmClient> client,
                                                                             LlmRequest request);
async::Task<Result<LlmResponse, LlmClientError>> complete(std::shared_ptr<const LlmClient> client,
                                                          LlmRequest request);
// `complete` over a request the caller keeps: nothing of it is copied on the way to the
// wire. REQUIRES: the request outlives the returned task.
async::Task<Result<LlmResponse, LlmClientError>> complete_lent(std::shared_ptr<const LlmClient> client,
                                                               const LlmRequest& request);

// The provider label of events and metrics: "unknown" for no provider, else the lower-case
// name ("openai", "huggingface", ...).
std::string_view provider_label(std::optional<LlmProvider> provider);

}  // namespace verided::pellix::llm
