/*
 * Turns a reply body into the call's outcome. A WireProtocol in the road picks the parser
 * directly; otherwise the provider does, and a failed parse becomes a deserialization error on
 * either path.
 */
#include "pellix/llm/reply_decoding.hpp"

#include <utility>

#include "llm/codec_table.hpp"
#include "llm/openai.hpp"

namespace verided::pellix::llm {
namespace {

namespace wire = ::verided::llm;

// NotChecked records that no usage judgement was attempted, so callers must not read this verdict
// as a failed check.
CompletionOutcome unchecked(LlmResponse response) {
  return {std::move(response), UsageVerdict{UsageVerdict::Unverified{UnverifiedReason::NotChecked, std::nullopt}}};
}

Result<CompletionOutcome, LlmClientError> unchecked_or_error(Result<LlmResponse, wire::WireError> parsed) {
  if (!parsed) return std::unexpected(LlmClientError::deserialization(parsed.error().message()));
  return unchecked(std::move(*parsed));
}

}  // namespace

Result<CompletionOutcome, LlmClientError> decode_reply(const DecodeRoad& road, std::string_view body,
                                                       std::optional<core::Uuid> request_id, std::uint32_t attempts) {
  // A road given by wire protocol ends here, so its usage stays unchecked whatever the protocol
  // is.
  if (const auto* protocol = std::get_if<WireProtocol>(&road.by)) {
    auto parsed = wire::wire_protocol::parse_chat_response(*protocol, body);
    if (!parsed) return std::unexpected(LlmClientError::deserialization(std::move(parsed.error())));
    return unchecked(std::move(*parsed));
  }
  // The provider roads: OpenAI alone has the usage it reports judged.
  if (std::get<LlmProvider>(road.by) != LlmProvider::OpenAI) {
    return unchecked_or_error(wire::codec(wire_of(road.family)).parse_response(body));
  }
  // Without a request id the receipt carries a default-constructed Uuid, since decoding needs a
  // receipt either way.
  auto decoded = wire::openai::decode_chat_response(body, CallReceipt{request_id.value_or(core::Uuid{}), attempts});
  if (!decoded) return std::unexpected(LlmClientError::deserialization(decoded.error().message()));
  return std::move(*decoded);
}

}  // namespace verided::pellix::llm
