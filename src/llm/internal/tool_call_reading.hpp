// Reading the tool calls of a reply. A call the client cannot read is kept, never skipped:
// it carries the reason, so the agent loop can tell the model and the model can retry.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "llm/conversation.hpp"

namespace verided::llm::tool_call_reading {

// A call from its parts as the reply holds them: the id (none or empty: `fallback_id`), the
// name and the arguments: an object as it is, a text read as JSON (an empty or blank text
// is the empty object), none or null the empty object. A call without a name, or with
// arguments that do not read as a JSON object, is an unreadable call.
ToolCallRequest read_call(const std::string* id, std::string fallback_id, const core::json::Json* name,
                          const core::json::Json* arguments);

// The one call of a reply that ended saying the model's call could not be read (the reply
// itself holds no call): no name, empty arguments, id `id`, and `why` as its reason.
ToolCallRequest malformed_call(std::string why, std::string id = "call_malformed");

// The one call of a reply that ended for a tool call (`word`, as the provider sent it) and
// holds none: an unreadable call saying so, which the loop tells the model.
ToolCallRequest missing_call(std::string_view word);

// The arguments a call is sent back with on a wire whose arguments are an object: the
// call's own, or the empty object for an unreadable call's text.
core::json::Json object_arguments(const ToolCallRequest& call);
// ... and on a wire whose arguments are a text: the text as the model wrote it for an
// unreadable call, the compact JSON of the arguments otherwise.
std::string text_arguments(const ToolCallRequest& call);

}  // namespace verided::llm::tool_call_reading
