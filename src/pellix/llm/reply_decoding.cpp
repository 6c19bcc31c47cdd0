#include "pellix/llm/reply_decoding.hpp"

#include <utility>

#include "pellix/llm/anthropic.hpp"
#include "pellix/llm/google.hpp"
#include "pellix/llm/openai.hpp"
#include "pellix/llm/wire_dispatch.hpp"

namespace verided::pellix::llm {
namespace {

CompletionOutcome unchecked(LlmResponse response) {
  return {std::move(response), UsageVerdict{UsageVerdict::Unverified{UnverifiedReason::NotChecked, std::nullopt}}};
}

Result<CompletionOutcome, LlmClientError> unchecked_or_error(Result<LlmResponse, AgentError> parsed) {
  if (!parsed) return std::unexpected(LlmClientError::deserialization(parsed.error().message()));
  return unchecked(std::move(*parsed));
}

}  // namespace

Result<CompletionOutcome, LlmClientError> decode_reply(const DecodeRoad& road, std::string_view body,
                                                       std::optional<core::Uuid> request_id, std::uint32_t attempts) {
  if (const auto* wire = std::get_if<WireProtocol>(&road.by)) {
    auto parsed = wire_protocol::parse_chat_response(*wire, body);
    if (!parsed) return std::unexpected(LlmClientError::deserialization(std::move(parsed.error())));
    return unchecked(std::move(*parsed));
  }
  switch (road.family) {
    case ProviderFamily::Anthropic: return unchecked_or_error(anthropic::parse_response(body));
    case ProviderFamily::Google: return unchecked_or_error(google::parse_response(body));
    case ProviderFamily::OpenAiCompatible: break;
  }
  if (std::get<LlmProvider>(road.by) != LlmProvider::OpenAI) return unchecked_or_error(openai::parse_response(body));
  auto decoded = openai::decode_chat_response(body, CallReceipt{request_id.value_or(core::Uuid{}), attempts});
  if (!decoded) return std::unexpected(LlmClientError::deserialization(decoded.error().message()));
  return std::move(*decoded);
}

}  // namespace verided::pellix::llm
