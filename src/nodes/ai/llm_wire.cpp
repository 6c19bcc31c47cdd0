// Request documents and reply decoding of the three chat families.
#include "nodes/ai/llm_wire.hpp"

#include <cmath>

#include <fmt/format.h>

namespace verided::nodes::ai::llm_wire {

namespace {

using core::json::JsonObject;
using workflow::NodeError;

// A float member: non-finite values go out as null.
Json llm_wire_float(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

// The contents of the system messages joined by line feeds; nothing when there are none.
std::optional<std::string> llm_wire_system_text(std::span<const ChatMessage> conversation) {
  // The optional keeps "no system message" apart from "a system message with empty text". System
  // contents "" and "b" join to "\nb", whereas a conversation without system messages returns
  // nothing and both callers then leave their system member out.
  std::optional<std::string> joined;
  for (const ChatMessage& m : conversation) {
    if (m.role != "system") continue;
    if (joined)
      *joined += '\n' + m.content;
    else
      joined = m.content;
  }
  return joined;
}

// A missing member and a member that is not a string both come back as null, so callers need one
// test for the two cases.
const std::string* llm_wire_string(const Json* member) { return member ? member->if_string() : nullptr; }

// The fallback replaces only a missing or non-string member. An empty string that is present is
// kept, so a "finish_reason" of "" stays empty and does not become "stop".
std::string llm_wire_string_or(const Json* member, std::string_view fallback) {
  const std::string* s = llm_wire_string(member);
  return s ? *s : std::string(fallback);
}

}  // namespace

std::optional<Json> tool_definition_from_value(const core::Value& element) {
  const core::ValueMap* object = element.if_object();
  if (object == nullptr) return std::nullopt;
  const core::Value* name = object->find("name");
  // A missing or non-string name refuses the whole element, whereas a description of the wrong
  // type is only replaced by an empty one below.
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const core::Value* description = object->find("description");
  const core::Value* parameters = object->find("parameters");
  // Parameters of any kind are converted as they stand; only an absent member becomes {}.
  JsonObject function{
      {"description", description && description->is_string() ? Json(description->as_string().str()) : Json("")},
      {"name", Json(name->as_string().str())},
      {"parameters", parameters ? parameters->to_json() : Json(JsonObject{})},
  };
  // openai_request_body sends this nested shape unchanged, and anthropic_tool_json takes its
  // "function" member apart again.
  return Json(JsonObject{{"function", Json(std::move(function))}, {"type", Json("function")}});
}

Json openai_request_body(std::string_view model, std::span<const ChatMessage> conversation,
                         std::span<const Json> tools, const RequestOptions& options) {
  Json::Array messages;
  messages.reserve(conversation.size());
  // System messages stay in the list at their own position and roles go out as given, unlike in
  // the other two families, which lift the system text out.
  for (const ChatMessage& m : conversation)
    messages.emplace_back(JsonObject{{"content", Json(m.content)}, {"role", Json(m.role)}});
  JsonObject body{{"messages", Json(std::move(messages))}, {"model", Json(model)}};
  // An empty tool list leaves the member out instead of sending an empty array, and unset options
  // are left out likewise.
  if (!tools.empty()) body.insert("tools", Json(Json::Array(tools.begin(), tools.end())));
  // A temperature that is set but NaN or infinite still produces the member, with the value null.
  if (options.temperature) body.insert("temperature", llm_wire_float(*options.temperature));
  if (options.max_tokens) body.insert("max_tokens", Json(*options.max_tokens));
  return Json(std::move(body));
}

std::optional<Json> anthropic_message_json(const ChatMessage& message) {
  // The messages family takes system text in a top-level "system" member, which
  // anthropic_request_body fills from the same conversation, so sending it here too would
  // duplicate it.
  if (message.role == "system") return std::nullopt;
  return Json(JsonObject{{"content", Json(message.content)}, {"role", Json(message.role)}});
}

std::optional<Json> anthropic_tool_json(const Json& tool_definition) {
  const Json* function = tool_definition.find("function");
  // A definition without a "function" object or without a name yields nothing, and the request
  // builder then drops that tool without failing the request.
  if (function == nullptr || !function->is_object()) return std::nullopt;
  const Json* name = function->find("name");
  if (name == nullptr) return std::nullopt;
  const Json* description = function->find("description");
  const Json* parameters = function->find("parameters");
  // The members are flattened and "parameters" is renamed: {"function": {"name": "f"}} becomes
  // {"description": "", "input_schema": {"type": "object"}, "name": "f"}.
  return Json(JsonObject{
      {"description", description ? *description : Json("")},
      {"input_schema", parameters ? *parameters : Json(JsonObject{{"type", Json("object")}})},
      {"name", *name},
  });
}

Json anthropic_request_body(std::string_view model, std::span<const ChatMessage> conversation,
                            std::span<const Json> tools, const RequestOptions& options) {
  Json::Array messages;
  for (const ChatMessage& m : conversation)
    if (auto message = anthropic_message_json(m)) messages.push_back(std::move(*message));
  // This API requires max_tokens, so it is sent even when the option is unset, then as 4096. The
  // other two builders leave an unset limit out.
  JsonObject body{{"max_tokens", Json(options.max_tokens.value_or(4096))},
                  {"messages", Json(std::move(messages))},
                  {"model", Json(model)}};
  if (auto system = llm_wire_system_text(conversation)) body.insert("system", Json(std::move(*system)));
  // The test looks at the incoming list, not the converted one, so "tools" is present, possibly
  // empty, whenever the caller passed at least one definition.
  if (!tools.empty()) {
    Json::Array converted;
    for (const Json& tool : tools)
      if (auto one = anthropic_tool_json(tool)) converted.push_back(std::move(*one));
    body.insert("tools", Json(std::move(converted)));
  }
  if (options.temperature) body.insert("temperature", llm_wire_float(*options.temperature));
  return Json(std::move(body));
}

std::optional<Json> google_content_json(const ChatMessage& message) {
  if (message.role == "system") return std::nullopt;
  // Google knows the assistant as "model". Every other role that gets here goes out as "user",
  // whatever its name.
  const char* role = message.role == "assistant" ? "model" : "user";
  // An assistant message "hi" becomes {"parts": [{"text": "hi"}], "role": "model"}.
  return Json(JsonObject{{"parts", Json(Json::Array{Json(JsonObject{{"text", Json(message.content)}})})},
                         {"role", Json(role)}});
}

Json google_request_body(std::span<const ChatMessage> conversation, const RequestOptions& options) {
  Json::Array contents;
  for (const ChatMessage& m : conversation)
    if (auto content = google_content_json(m)) contents.push_back(std::move(*content));
  JsonObject body{{"contents", Json(std::move(contents))}};
  // The system text takes the same parts form as a message but carries no role.
  if (auto system = llm_wire_system_text(conversation))
    body.insert("systemInstruction",
                Json(JsonObject{{"parts", Json(Json::Array{Json(JsonObject{{"text", Json(std::move(*system))}})})}}));
  // The outer test keeps an empty generationConfig from being sent when neither option is set.
  if (options.temperature || options.max_tokens) {
    JsonObject config;
    if (options.temperature) config.insert("temperature", llm_wire_float(*options.temperature));
    if (options.max_tokens) config.insert("maxOutputTokens", Json(*options.max_tokens));
    body.insert("generationConfig", Json(std::move(config)));
  }
  return Json(std::move(body));
}

std::vector<LlmToolCall> openai_tool_calls(const Json::Array& tool_calls) {
  std::vector<LlmToolCall> calls;
  for (const Json& call : tool_calls) {
    const std::string* id = llm_wire_string(call.find("id"));
    const Json* function = call.find("function");
    const std::string* name = function ? llm_wire_string(function->find("name")) : nullptr;
    // A call lacking a string id or name is skipped and the others keep their order. A null name
    // also covers a missing function object, so function can be dereferenced on the next line.
    if (id == nullptr || name == nullptr) continue;
    // The arguments stay the JSON text the provider sent and are not parsed here; a missing or
    // non-string member becomes "{}".
    calls.push_back({*id, *name, llm_wire_string_or(function->find("arguments"), "{}")});
  }
  return calls;
}

Result<LlmNodeReply, NodeError> decode_openai_reply(const Json& reply) {
  const Json* choices = reply.find("choices");
  if (choices == nullptr || !choices->is_array())
    return std::unexpected(
        NodeError::execution_failed(fmt::format("OpenAI response missing 'choices' array: {}", reply.dump())));
  // Checked apart from the missing array because front() below needs at least one element.
  if (choices->as_array().empty())
    return std::unexpected(NodeError::execution_failed("OpenAI response has empty 'choices' array"));
  // Only the first choice is decoded; further ones are ignored.
  const Json& choice = choices->as_array().front();
  const Json* message = choice.find("message");
  if (message == nullptr) return std::unexpected(NodeError::execution_failed("OpenAI response choice missing 'message'"));
  LlmNodeReply out;
  // Content is null when the model answers with tool calls alone, so that case gives an empty text
  // and not a failure.
  out.content = llm_wire_string_or(message->find("content"), "");
  out.finish_reason = llm_wire_string_or(choice.find("finish_reason"), "stop");
  if (const Json* calls = message->find("tool_calls"); calls && calls->is_array())
    out.tool_calls = openai_tool_calls(calls->as_array());
  // Without a usage member the reply keeps its default-constructed usage.
  if (const Json* usage = reply.find("usage")) out.usage = NodeTokenUsage::from_usage_json(*usage);
  return out;
}

Result<LlmNodeReply, NodeError> decode_anthropic_reply(const Json& reply) {
  const Json* blocks = reply.find("content");
  if (blocks == nullptr || !blocks->is_array())
    return std::unexpected(
        NodeError::execution_failed(fmt::format("Anthropic response missing 'content' array: {}", reply.dump())));
  LlmNodeReply out;
  for (const Json& block : blocks->as_array()) {
    if (!block.is_object()) continue;
    // A block without a string type counts as text. Types other than "tool_use" and "text" match
    // neither branch and are passed over.
    const std::string type = llm_wire_string_or(block.find("type"), "text");
    if (type == "tool_use") {
      const std::string* id = llm_wire_string(block.find("id"));
      const std::string* name = llm_wire_string(block.find("name"));
      if (id == nullptr || name == nullptr) continue;
      const Json* input = block.find("input");
      // The input arrives as a JSON value, so it is written out as text to give LlmToolCall the
      // same form of arguments as the OpenAI decoder does.
      out.tool_calls.push_back({*id, *name, input ? input->dump() : std::string("{}")});
    } else if (type == "text") {
      const std::string* text = llm_wire_string(block.find("text"));
      if (text == nullptr) continue;
      // The line feed goes in only once some text has been gathered: "a" and "b" give "a\nb",
      // while "" followed by "b" gives just "b".
      if (!out.content.empty()) out.content += '\n';
      out.content += *text;
    }
  }
  out.finish_reason = llm_wire_string_or(reply.find("stop_reason"), "end_turn");
  // This family reports input and output tokens without a total, hence from_counts with two
  // numbers.
  if (const Json* usage = reply.find("usage"); usage && usage->is_object())
    out.usage = NodeTokenUsage::from_counts(usage_count(usage->find("input_tokens")),
                                            usage_count(usage->find("output_tokens")));
  return out;
}

Result<LlmNodeReply, NodeError> decode_google_reply(const Json& reply) {
  const Json* candidates = reply.find("candidates");
  if (candidates == nullptr || !candidates->is_array())
    return std::unexpected(
        NodeError::execution_failed(fmt::format("Google response missing 'candidates' array: {}", reply.dump())));
  if (candidates->as_array().empty())
    return std::unexpected(NodeError::execution_failed("Google response has empty 'candidates' array"));
  const Json& first = candidates->as_array().front();
  LlmNodeReply out;
  // Set before the object test so that a first candidate that is not an object still gives a reply
  // with a finish reason and empty content.
  out.finish_reason = "STOP";
  if (first.is_object()) {
    const Json* content = first.find("content");
    // Missing content or parts is not a failure: a candidate stopped early may carry only its
    // finishReason, which is still read below.
    const Json* parts = content ? content->find("parts") : nullptr;
    // Text parts are joined without a separator, unlike Anthropic blocks: "Hel" and "lo" give
    // "Hello". Parts without text are skipped, and tool_calls stays empty, as the request offers
    // no tools.
    if (parts && parts->is_array())
      for (const Json& part : parts->as_array())
        if (const std::string* text = llm_wire_string(part.find("text"))) out.content += *text;
    out.finish_reason = llm_wire_string_or(first.find("finishReason"), "STOP");
  }
  // The three counts are given by position: prompt, candidates, total. The total is the reported
  // one, not a sum made here.
  if (const Json* usage = reply.find("usageMetadata"); usage && usage->is_object())
    out.usage = {usage_count(usage->find("promptTokenCount")), usage_count(usage->find("candidatesTokenCount")),
                 usage_count(usage->find("totalTokenCount"))};
  return out;
}

}  // namespace verided::nodes::ai::llm_wire
