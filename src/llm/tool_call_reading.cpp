/*
 * Turns the raw pieces of a model's tool call into a ToolCallRequest that is returned even when
 * something cannot be read, with the reason in read_error. read_call handles a call that is
 * present, while malformed_call and missing_call build one from an error text. object_arguments
 * and text_arguments then give the kept arguments back as an object or as text.
 */
#include "llm/internal/tool_call_reading.hpp"

#include <utility>

#include "core/json/reader.hpp"
#include "core/utf8.hpp"

namespace verided::llm::tool_call_reading {

namespace {

using core::json::Json;
using core::json::JsonObject;

struct Arguments {
  Json value;
  std::optional<std::string> error;
};

// Absent, null or blank arguments count as an empty object, so a call without parameters is no
// error. A string is parsed as JSON; when that fails the value is kept as received, so
// text_arguments can still show it.
Arguments read_arguments(const Json* arguments) {
  if (!arguments || arguments->is_null()) return {Json(JsonObject{}), std::nullopt};
  if (arguments->is_object()) return {*arguments, std::nullopt};
  const std::string* text = arguments->if_string();
  if (!text) return {*arguments, "its arguments are not a JSON object"};
  if (core::utf8::trim_white_space(*text).empty()) return {Json(JsonObject{}), std::nullopt};
  auto parsed = core::json::parse(*text);
  if (!parsed) return {*arguments, "its arguments are not valid JSON (" + parsed.error().to_string() + ")"};
  if (!parsed->is_object()) return {*arguments, "its arguments are not a JSON object"};
  return {std::move(*parsed), std::nullopt};
}

}  // namespace

ToolCallRequest read_call(const std::string* id, std::string fallback_id, const Json* name, const Json* arguments) {
  ToolCallRequest call;
  call.id = id && !id->empty() ? *id : std::move(fallback_id);
  const std::string* tool = name ? name->if_string() : nullptr;
  if (tool) call.tool_name = *tool;
  Arguments read = read_arguments(arguments);
  call.arguments = std::move(read.value);
  // A missing name outranks bad arguments, as read_error holds one reason.
  if (!tool || tool->empty()) {
    call.read_error = "it names no tool";
  } else {
    call.read_error = std::move(read.error);
  }
  return call;
}

ToolCallRequest malformed_call(std::string why, std::string id) {
  ToolCallRequest call;
  call.id = std::move(id);
  call.arguments = Json(JsonObject{});
  call.read_error = std::move(why);
  return call;
}

ToolCallRequest missing_call(std::string_view word) {
  std::string why = "the reply ended for a tool call";
  if (!word.empty()) why += " (finish reason \"" + std::string(word) + "\")";
  return malformed_call(why + " but holds no call");
}

Json object_arguments(const ToolCallRequest& call) {
  if (call.arguments.is_object()) return call.arguments;
  return Json(JsonObject{});
}

// A string is returned bare, since dump would quote and escape it.
std::string text_arguments(const ToolCallRequest& call) {
  if (const std::string* text = call.arguments.if_string()) return *text;
  return call.arguments.dump();
}

}  // namespace verided::llm::tool_call_reading
