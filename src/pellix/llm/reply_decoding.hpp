// Decoding of a success reply into the call's outcome: the response, the verdict on the
// usage the provider reported (judged on the OpenAI road only, where the call receipt is
// attached) and nothing else; a reply that does not decode is a Deserialization error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/composition.hpp"

namespace verided::pellix::llm {

Result<CompletionOutcome, LlmClientError> decode_reply(const DecodeRoad& road, std::string_view body,
                                                       std::optional<core::Uuid> request_id, std::uint32_t attempts);

}  // namespace verided::pellix::llm
