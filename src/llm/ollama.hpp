// The Ollama native wire format: the chat body of the ollama_native protocol (served at
// "/api/chat"), which is the OpenAI chat body with every tool call's arguments sent as the
// JSON value they hold rather than as text. Replies and streamed lines are read by the
// OpenAI codec. (Ollama's embedding form lives with the other embedding forms.)
//
// Pure functions over in-memory values; any thread.
#pragma once

#include "core/json/json.hpp"
#include "llm/body_options.hpp"
#include "llm/chat_records.hpp"

namespace verided::llm::ollama {

// The OpenAI body decided from the model name, with every tool call's argument text that is
// JSON replaced by the value it holds.
core::json::Json build_request(const LlmRequest& request);
// The codec table's body builder: build_request; the reasoning options do not apply.
core::json::Json chat_body(const LlmRequest& request, const BodyOptions& options);

}  // namespace verided::llm::ollama
