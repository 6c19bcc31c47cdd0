/*
 * Turns a chat request into the JSON body of Ollama's native chat call and reads the replies,
 * whole or streamed line by line, back into the client's records. Two paths run side by side: one
 * takes an LlmRequest and keeps calls it cannot read, the other takes plain messages and fails the
 * reply on such a call. Both send their settings under "options" and judge the ending with the
 * same done-reason table, after the tool calls are read, because the ending depends on whether
 * there are any. Nothing is kept between calls; a streamed reply gathers in the caller's
 * StreamTail.
 */
#include "llm/ollama.hpp"

#include <array>
#include <utility>

#include "core/json/reader.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "llm/internal/codec_json.hpp"
#include "llm/internal/ending_words.hpp"
#include "llm/internal/tool_call_reading.hpp"
#include "llm/openai.hpp"
#include "llm/sampling_finiteness.hpp"

namespace verided::llm::ollama {

using core::json::Json;
using core::json::JsonObject;
using namespace codec_json;

namespace {

Json message(std::string_view role, std::string content) {
  return object("content", std::move(content), "role", std::string(role));
}

// The call's id is not sent: a result finds its call by the tool's name, which append_turn writes
// as "tool_name". The arguments must be an object here, so an unreadable call goes back with {}
// and the model does not see its own broken text again.
Json tool_call_entry(const ToolCallRequest& call) {
  return object("function", object("arguments", tool_call_reading::object_arguments(call), "name", call.tool_name));
}

// A turn with parts: its text parts joined by line feeds as the content, its images (as
// base64, without a data-URL prefix) in "images". Audio has no native form.
Json parts_message(std::string_view role, const std::vector<ContentPart>& parts) {
  std::string text;
  // A flag and not text.empty(), so that an empty first part still counts as a part: the parts ""
  // and "a" give "\na", not "a".
  bool first = true;
  Json::Array images;
  for (const ContentPart& part : parts) {
    if (const auto* t = std::get_if<ContentPart::Text>(&part.kind)) {
      if (!first) text += '\n';
      text += t->text;
      first = false;
    } else if (const auto* image = std::get_if<ContentPart::Image>(&part.kind)) {
      images.emplace_back(image->data_base64);
    }
  }
  Json m = message(role, std::move(text));
  if (!images.empty()) m.as_object().insert("images", std::move(images));
  return m;
}

// Adds the messages of one turn in order. A tool turn gives one message for each result, and none
// when it has no results, so the number of messages can differ from the number of turns.
void append_turn(Json::Array& messages, const ConversationTurn& turn) {
  switch (turn.role) {
    case MessageRole::Assistant: {
      Json m = message("assistant", turn.content);
      if (turn.tool_calls && !turn.tool_calls->empty()) {
        Json::Array calls;
        calls.reserve(turn.tool_calls->size());
        for (const ToolCallRecord& record : *turn.tool_calls) calls.push_back(tool_call_entry(record.request));
        m.as_object().insert("tool_calls", std::move(calls));
      }
      messages.push_back(std::move(m));
      return;
    }
    case MessageRole::Tool:
      if (!turn.tool_results) return;
      for (const ToolResult& result : *turn.tool_results) {
        messages.push_back(
            object("content", tool_result_text(result.content), "role", "tool", "tool_name", result.tool_name));
      }
      return;
    case MessageRole::System:
    case MessageRole::User:
      // Parts win over the plain content whenever they are set: turn.content is then not sent,
      // even if the list of parts is empty.
      messages.push_back(turn.content_parts ? parts_message(to_string(turn.role), *turn.content_parts)
                                            : message(to_string(turn.role), turn.content));
      return;
  }
}

// An unset value leaves the key out, so the server's own default holds. A value for which
// finite_sampling_number gives no number is left out too, since JSON has no form for NaN or
// infinity.
void put_sampling(JsonObject& options, std::string_view key, const std::string& model, const std::optional<double>& v) {
  if (!v) return;
  if (auto number = sampling_finiteness::finite_sampling_number(key, model, *v)) {
    options.insert(std::string(key), std::move(*number));
  }
}

JsonObject request_options(const LlmRequest& request) {
  JsonObject options;
  // The test is for presence, not value: a limit of 0 is still sent. The braces refuse a narrowing
  // conversion, so making the field signed would stop the build here.
  if (request.max_tokens) options.insert("num_predict", std::uint64_t{*request.max_tokens});
  put_sampling(options, "temperature", request.model, request.temperature);
  if (request.seed) options.insert("seed", *request.seed);
  if (request.top_k) options.insert("top_k", std::uint64_t{*request.top_k});
  put_sampling(options, "frequency_penalty", request.model, request.frequency_penalty);
  put_sampling(options, "presence_penalty", request.model, request.presence_penalty);
  return options;
}

// The schema goes as it is, without the name and the strict flag that the OpenAI form wraps around
// it. A format that holds no schema becomes the word "json".
Json format_json(const ResponseFormat& format) {
  if (const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&format.kind)) return schema->schema;
  return "json";
}

// Only a choice of none holds the tools back. A required or named choice sends the whole list,
// just as no choice does.
bool tools_offered(const LlmRequest& request) {
  if (!request.tools || request.tools->empty()) return false;
  return !request.tool_choice || request.tool_choice->kind != ToolChoice::Kind::None;
}

// A call's arguments are the object Ollama sends, or text as some servers still send.
std::vector<ToolCallRequest> tool_calls(const Json::Array& entries) {
  std::vector<ToolCallRequest> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A missing function gives read_call a null name, and the entry becomes an unreadable call. So
    // there is one call for each entry, and the fallback ids follow the position: ids "a", none,
    // "b" give "a", "call_1", "b".
    const Json* function = entries[i].find("function");
    out.push_back(tool_call_reading::read_call(string_member(&entries[i], "id"), "call_" + std::to_string(i),
                                               member(function, "name"), member(function, "arguments")));
  }
  return out;
}

// Ollama's done_reason words; "load" and "unload" answer a model (un)loading request, so no
// answer was generated.
constexpr std::array<ending_words::Word, 4> kDoneReasons = {{
    {"stop", FinishReason::Stop},
    {"length", FinishReason::MaxIterations},
    {"load", FinishReason::Continue},
    {"unload", FinishReason::Continue},
}};

// The table has no word for a tool call, so the caller must say whether the reply holds one. That
// is why the whole-reply readers come here only after reading the calls.
ending_words::Ending finish_reason_of(const Json& root, bool has_tool_calls) {
  return ending_words::read(kDoneReasons, root.find("done_reason"), has_tool_calls);
}

}  // namespace

// Works from the end and starts again after each cut, because a cut can bare another slash or
// suffix: "host/api/v1/" becomes "host/api/v1", then "host/api", then "host". The result is a view
// into `endpoint` and must not outlive its text.
std::string_view server_root(std::string_view endpoint) {
  for (;;) {
    while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
    if (endpoint.ends_with("/v1")) {
      endpoint.remove_suffix(3);
    } else if (endpoint.ends_with("/api")) {
      endpoint.remove_suffix(4);
    } else {
      return endpoint;
    }
  }
}

Json build_request(const LlmRequest& request) {
  Json::Array messages;
  messages.reserve(request.messages.size() + 1);
  if (request.system_prompt && !request.system_prompt->empty())
    messages.push_back(message("system", *request.system_prompt));
  for (const ConversationTurn& turn : request.messages) append_turn(messages, turn);

  // Ollama streams unless told not to, and parse_response needs the reply as one JSON value, so
  // "stream": false must stay.
  JsonObject body = object("messages", std::move(messages), "model", request.model, "stream", false);
  if (JsonObject options = request_options(request); !options.empty()) body.insert("options", std::move(options));
  if (tools_offered(request)) {
    Json::Array tools;
    tools.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) tools.push_back(openai::to_openai_schema(tool));
    body.insert("tools", std::move(tools));
  }
  if (request.response_format) body.insert("format", format_json(*request.response_format));
  return body;
}

Json chat_body(const LlmRequest& request, const BodyOptions&) { return build_request(request); }

Result<LlmResponse, WireError> parse_response(std::string_view body) {
  auto root = core::json::parse(body);
  if (!root) return unexpected(WireError::from_json_error(root.error()));
  const Json* message = root->find("message");
  if (!message || !message->is_object()) return unexpected(WireError::malformed("missing message in Ollama response"));
  LlmResponse out;
  if (const std::string* content = string_member(message, "content")) out.content = *content;
  // The calls must be in `out` before the next step, which asks whether there are any.
  if (const Json::Array* calls = array_member(message, "tool_calls")) out.tool_calls = tool_calls(*calls);
  ending_words::put(out, finish_reason_of(*root, !out.tool_calls.empty()));
  // A missing or unreadable count becomes 0 and does not fail the reply. Ollama sends no total, so
  // it is the sum, 10 and 5 giving 15, held at the type's limit where a plain addition would wrap.
  out.usage.prompt_tokens = count_of(root->find("prompt_eval_count")).value_or(0);
  out.usage.completion_tokens = count_of(root->find("eval_count")).value_or(0);
  out.usage.total_tokens = core::saturating_add(out.usage.prompt_tokens, out.usage.completion_tokens);
  return out;
}

std::optional<std::string> parse_stream_line(std::string_view line) {
  const std::string_view rest = core::utf8::trim_white_space(line);
  if (!rest.starts_with('{')) return std::nullopt;
  auto root = core::json::parse(rest);
  if (!root) return std::nullopt;
  const std::string* content = string_member(root->find("message"), "content");
  if (!content || content->empty()) return std::nullopt;
  // Returned as a copy, because `content` points into `root`, which ends with this function.
  return *content;
}

void read_stream_tail(std::string_view line, StreamTail& tail) {
  const std::string_view rest = core::utf8::trim_white_space(line);
  if (!rest.starts_with('{')) return;
  auto root = core::json::parse(rest);
  if (!root) return;
  if (const Json::Array* calls = array_member(root->find("message"), "tool_calls")) {
    for (const Json& entry : *calls) {
      const Json* function = entry.find("function");
      // Each entry is a whole call, so it is added as one, with no position to join pieces by.
      tail.add_call(string_member(&entry, "id"), member(function, "name"), member(function, "arguments"));
    }
  }
  const Json* done = root->find("done");
  // Only a JSON true ends the stream; a done_reason on another line is ignored. The flag passed is
  // false because the calls go to `tail` by themselves and may have come on earlier lines.
  if (done && done->is_bool() && done->as_bool()) {
    ending_words::report(tail, finish_reason_of(*root, false));
  }
}

Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                        std::span<const Json> tools, const PlainOptions& options) {
  Json::Array messages;
  messages.reserve(conversation.size());
  for (const PlainMessage& m : conversation)
    messages.emplace_back(JsonObject{{"content", Json(m.content)}, {"role", Json(m.role)}});
  JsonObject body{{"messages", Json(std::move(messages))}, {"model", Json(model)}, {"stream", Json(false)}};
  if (!tools.empty()) body.insert("tools", Json(Json::Array(tools.begin(), tools.end())));
  // Gathered apart so that "options" is left out when neither setting is given.
  JsonObject settings;
  if (options.temperature) settings.insert("temperature", plain::float_member(*options.temperature));
  if (options.max_tokens) settings.insert("num_predict", Json(*options.max_tokens));
  if (!settings.empty()) body.insert("options", Json(std::move(settings)));
  return Json(std::move(body));
}

Result<PlainReply, PlainReplyError> parse_plain_reply(const Json& reply) {
  const Json* message = reply.find("message");
  if (message == nullptr || !message->is_object())
    return unexpected(PlainReplyError{PlainReplyError::Kind::MissingMessage, {}});
  PlainReply out;
  out.content = plain::text_or(message->find("content"), "");
  out.finish_reason = plain::text_or(reply.find("done_reason"), "stop");
  if (const Json* calls = message->find("tool_calls"); calls && calls->is_array()) {
    const Json::Array& entries = calls->as_array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Json* function = plain::member(&entries[i], "function");
      auto call = plain::tool_call(plain::member(&entries[i], "id"), "call_" + std::to_string(i),
                                   plain::member(function, "name"), plain::member(function, "arguments"), "tool_calls");
      // One call that cannot be read fails the whole reply, and the calls read before it are
      // dropped with it. parse_response keeps such a call instead.
      if (!call) return unexpected(call.error());
      out.tool_calls.push_back(std::move(*call));
    }
  }
  // Sets the ending from the table, beside the provider's own word stored in finish_reason above.
  ending_words::put(out, finish_reason_of(reply, !out.tool_calls.empty()));
  const std::int64_t prompt = plain::count(reply.find("prompt_eval_count"));
  const std::int64_t completion = plain::count(reply.find("eval_count"));
  out.usage = {prompt, completion, core::saturating_add(prompt, completion)};
  return out;
}

// The model plays no part in the address; it travels in the body. A base of "host/v1" gives
// "host/api/chat".
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view, std::string_view api_key) {
  PlainEndpoint endpoint{std::string(server_root(base_url)) + "/api/chat", {}};
  if (!api_key.empty()) endpoint.headers.emplace_back("authorization", "Bearer " + std::string(api_key));
  return endpoint;
}

// The pointer reaches into `reply`, so it is good only while `reply` lives.
const std::string* plain_first_text(const Json& reply) {
  return plain::non_empty_text(plain::member(plain::member(&reply, "message"), "content"));
}

}  // namespace verided::llm::ollama
