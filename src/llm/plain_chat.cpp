/*
 * Builds tool definitions and reads reply members for the plain form, mostly through small readers
 * that take a possibly null JSON pointer and answer null, zero or a fallback instead of failing.
 * Since null passes through, calls can be nested, as in text(member(first(x), "message")), with
 * one test at the end. The pointers they return point into the JSON passed in, which must outlive
 * them. Of these functions, tool_call alone returns a Result.
 */
#include "llm/plain_chat.hpp"

#include <cmath>
#include <utility>

#include "core/utf8.hpp"

namespace verided::llm {

using core::json::Json;
using core::json::JsonObject;

std::optional<Json> plain_tool_definition(const core::Value& element) {
  const core::ValueMap* object = element.if_object();
  if (object == nullptr) return std::nullopt;
  const core::Value* name = object->find("name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const core::Value* description = object->find("description");
  const core::Value* parameters = object->find("parameters");
  // All three members are present whatever the element lacks: a missing or non-text description
  // becomes "" and missing parameters become {}. Only a bad name makes the whole definition fail.
  JsonObject function{
      {"description", description && description->is_string() ? Json(description->as_string().str()) : Json("")},
      {"name", Json(name->as_string().str())},
      {"parameters", parameters ? parameters->to_json() : Json(JsonObject{})},
  };
  return Json(JsonObject{{"function", Json(std::move(function))}, {"type", Json("function")}});
}

std::optional<std::string> plain_no_answer(const PlainReply& reply) {
  // Reasons that are no answer by themselves are worded first; the check below needs the call list
  // as well as the reason.
  if (is_no_answer(reply.reason)) return no_answer_text(reply.reason, reply.refusal, reply.finish_word);
  if (reply.reason == FinishReason::ToolCall && reply.tool_calls.empty())
    return "the reply ended for a tool call (finish reason \"" + reply.finish_reason + "\") but holds no call";
  return std::nullopt;
}

namespace plain {

Json float_member(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

std::optional<std::string> system_text(std::span<const PlainMessage> conversation) {
  std::optional<std::string> joined;
  for (const PlainMessage& m : conversation) {
    if (m.role != "system") continue;
    // Tests whether a system message was seen, not whether its text is empty: contents "" and "b"
    // give "\nb", and a lone empty message gives "" rather than nothing.
    if (joined)
      *joined += '\n' + m.content;
    else
      joined = m.content;
  }
  return joined;
}

std::int64_t count(const Json* member) {
  if (member == nullptr) return 0;
  if (const std::int64_t* n = member->if_int()) return *n;
  return 0;
}

const std::string* text(const Json* member) { return member ? member->if_string() : nullptr; }

std::string text_or(const Json* member, std::string_view fallback) {
  const std::string* s = text(member);
  return s ? *s : std::string(fallback);
}

const Json* first(const Json* member) {
  if (member == nullptr || !member->is_array() || member->as_array().empty()) return nullptr;
  return &member->as_array().front();
}

const Json* member(const Json* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

const std::string* non_empty_text(const Json* member) {
  const std::string* s = text(member);
  return s != nullptr && !s->empty() ? s : nullptr;
}

Result<PlainToolCall, PlainReplyError> tool_call(const Json* id, std::string fallback_id, const Json* name,
                                                 const Json* arguments, std::string_view member) {
  const std::string* tool = non_empty_text(name);
  // The error keeps `member` as a view, so the characters behind it must outlive the error; a
  // string literal does.
  if (tool == nullptr) return unexpected(PlainReplyError{PlainReplyError::Kind::UnnamedToolCall, member});
  const std::string* given_id = non_empty_text(id);
  PlainToolCall call{given_id ? *given_id : std::move(fallback_id), *tool, "{}"};
  if (const std::string* args = text(arguments)) {
    // Trimming only decides whether the text is blank. Other text is kept with its white space and
    // is not checked to be JSON.
    if (!core::utf8::trim_white_space(*args).empty()) call.arguments = *args;
  } else if (arguments != nullptr && !arguments->is_null()) {
    call.arguments = arguments->dump();
  }
  return call;
}

}  // namespace plain

}  // namespace verided::llm
