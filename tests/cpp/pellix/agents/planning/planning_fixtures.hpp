// Shared pieces of the planning engine tests: a scripted mock client, a gate that refuses
// every LLM call, and the user turn a structured request sends on its first attempt.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/executor/structured_llm.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"

namespace verided::pellix::agents::planning_testing {

// A client whose answers come, in order, from `replies`.
struct ScriptedClient {
  std::shared_ptr<llm::MockLlmProvider> mock = std::make_shared<llm::MockLlmProvider>();
  executor::structured_llm::GovernedClient client{
      std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock)), nullptr};

  explicit ScriptedClient(const std::vector<std::string>& replies = {}) {
    for (const auto& reply : replies) (void)mock->add_response(reply);
  }
  std::vector<std::string> prompts() const { return mock->prompt_history().value(); }
};

class RefuseEveryLlmCall final : public executor::OutboundEffectInterceptor {
 public:
  executor::Verdict adjudicate(const executor::OutboundEffect&) const override {
    return executor::Verdict::refuse("EGRESS_DENIED");
  }
  std::string_view name() const override { return "refuse_every_llm_call"; }
};

// The user turn of a first attempt: the prompt, then the schema instructions.
inline std::string first_turn(const executor::structured_llm::StructuredRequest& request) {
  return request.prompt + "\n\nRespond with valid JSON conforming to this schema:\n" +
         core::json::to_pretty_text(request.response_schema);
}

inline core::json::Json parse_json(std::string_view text) { return core::json::parse(text).value(); }

}  // namespace verided::pellix::agents::planning_testing
