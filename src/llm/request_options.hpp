// The request options that say what the model must do and that a wire may have no form for.
// A body builder leaves such an option out; the client refuses a request that sets one, so
// that a caller never gets a reply to a request other than the one it made. (The sampling
// values - seed, penalties, top_k - are hints a wire without them may go without: the
// library's own callers send a seed to every provider.) Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "llm/chat_records.hpp"

namespace verided::llm {

enum class RequestOption : std::uint8_t {
  LogitBias,         // a non-empty bias map
  ForcedToolChoice,  // tool_choice required, or naming one function
};

// A set of options, one bit each.
using RequestOptions = std::uint8_t;

constexpr RequestOptions option_bit(RequestOption option) {
  return static_cast<RequestOptions>(1u << static_cast<unsigned>(option));
}

// The first option of `options` that the request sets, named as the caller wrote it
// ("logit_bias", `tool_choice "required"`, `tool_choice "function"`); nothing when it sets
// none of them.
std::optional<std::string> first_set_option(const LlmRequest& request, RequestOptions options);

}  // namespace verided::llm
