/*
 * Stubs out the chat side of a wire that has none: no function here reads its arguments or keeps
 * state, so they may be called in any order.
 */
#include "llm/huggingface.hpp"

#include "observability/diag.hpp"

namespace verided::llm::huggingface {

core::json::Json chat_body(const LlmRequest&, const BodyOptions&) {
  namespace diag = observability;
  // The return type has no room for an error, so this event is the only sign that the request was
  // dropped.
  diag::emit(diag::Level::Warn, kTarget,
             "wire_protocol.serialize_chat_request: HuggingFace Inference is embedding-only; use "
             "LlmClient.embed()",
             {{"wire", "huggingface_inference"}});
  return core::json::JsonObject{};
}

Result<LlmResponse, WireError> parse_response(std::string_view) {
  // The body is never parsed, so even well-formed JSON ends here.
  return unexpected(
      WireError::not_served("wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only"));
}

std::optional<std::string> parse_stream_line(std::string_view) { return std::nullopt; }
// Leaves the tail exactly as the caller passed it.
void read_stream_tail(std::string_view, StreamTail&) {}

core::json::Json plain_request_body(std::string_view, std::span<const PlainMessage>, std::span<const core::json::Json>,
                                    const PlainOptions&) {
  return core::json::JsonObject{};
}

Result<PlainReply, PlainReplyError> parse_plain_reply(const core::json::Json&) {
  return unexpected(PlainReplyError{PlainReplyError::Kind::NotServed, {}});
}

PlainEndpoint plain_endpoint(std::string_view, std::string_view, std::string_view) { return {}; }

// Null here means no text, so test the pointer before dereferencing it.
const std::string* plain_first_text(const core::json::Json&) { return nullptr; }

}  // namespace verided::llm::huggingface
