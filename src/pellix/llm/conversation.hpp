// The conversation records that travel between a caller, a model and its tools, and their
// JSON form, which the agent checkpoint stores its conversation in. They belong to the LLM
// wire; the agent framework and its bindings name them here too, with the same readers and
// writers.
//
// Plain values; the readers and writers are pure functions, safe from any thread.
#pragma once

#include "llm/conversation.hpp"

namespace verided::pellix::llm {

using ::verided::llm::ContentPart;
using ::verided::llm::ConversationTurn;
using ::verided::llm::MessageRole;
using ::verided::llm::ToolCallRecord;
using ::verided::llm::ToolCallRequest;
using ::verided::llm::ToolResult;

using ::verided::llm::read_content_part;
using ::verided::llm::read_conversation;
using ::verided::llm::read_message_role;
using ::verided::llm::read_tool_call_record;
using ::verided::llm::read_tool_call_request;
using ::verided::llm::read_tool_result;
using ::verided::llm::read_turn;
using ::verided::llm::text_delta_text;
using ::verided::llm::to_json_text;
using ::verided::llm::to_string;
using ::verided::llm::write;
using ::verided::llm::write_conversation;

}  // namespace verided::pellix::llm
