// The LLM clients of the governed distiller. The deterministic engine answers from canned
// replies and makes no provider traffic; the live engine gets a real client after the
// distiller's own governance posture check, from an explicit key or from the environment,
// with an optional base URL for its provider that must pass the same public endpoint check
// as a per-request base URL. Failures are the texts the distiller raises as ValueError.
// Synchronous; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::llm {

// The deterministic engine's distillation client: a mock that gives `responses` in order,
// then "Mock response".
LlmClient distill_mock_client(std::vector<std::string> responses);
// Its other clients: a default mock.
LlmClient distill_default_mock_client();

// The live engine's client, in this order: the posture check (refused unless governance is
// off or `ungoverned` is true); with `api_key`, a client holding it for OpenAI, Anthropic or
// Google and that provider's keyed preset (any other provider is refused), else
// LlmClient::from_env; then `base_url` as the provider's base URL, refused when the public
// endpoint check refuses it; finally the client is exempted from the per-request gate.
Result<LlmClient, std::string> build_live_distill_client(std::optional<bool> ungoverned,
                                                         std::optional<std::string_view> api_key,
                                                         LlmProvider provider,
                                                         std::optional<std::string_view> base_url);

}  // namespace verided::pellix::llm
