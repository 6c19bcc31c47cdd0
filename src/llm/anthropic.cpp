/*
 * Translates between the program's chat types and the JSON of Anthropic's Messages API, in both
 * directions. build_request assembles the body in a fixed order, because the response format may
 * extend the system text, add to the tools and claim the tool choice; build_cloud_request then
 * adapts that body to the hosting platform. Whole replies go through parse_response, while a
 * streamed line can be given to parse_stream_line for its text and to read_stream_tail for tool
 * calls and the stop reason. The plain_ functions are a second, separate path over looser JSON
 * messages and tools, sharing only the stop reason table and the API version.
 */
#include "llm/anthropic.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "llm/content_parts.hpp"
#include "llm/internal/codec_json.hpp"
#include "llm/internal/ending_words.hpp"
#include "llm/internal/tool_call_reading.hpp"
#include "llm/openai.hpp"
#include "llm/sampling_finiteness.hpp"
#include "llm/stream_lines.hpp"

namespace verided::llm::anthropic {

using core::json::Json;
using core::json::JsonObject;
using namespace codec_json;

namespace {

constexpr std::string_view kJsonInstruction = "You must respond with valid JSON.";

// Appends at most one message per turn. System turns add nothing, since this API takes system text
// in a top-level member, which build_request fills from request.system_prompt.
void append_turn(Json::Array& messages, const ConversationTurn& turn) {
  switch (turn.role) {
    case MessageRole::System: return;
    case MessageRole::User: {
      // Content parts, when present, replace the plain text; turn.content is then not sent.
      Json content = turn.content_parts ? content_parts::to_anthropic_blocks(*turn.content_parts)
                                        : Json(turn.content);
      messages.push_back(object("content", std::move(content), "role", "user"));
      return;
    }
    // Text comes first, then one tool_use block per call: "Hi" with one call gives [text,
    // tool_use]. Empty text gets no block of its own, and a turn with neither is sent with "" as
    // its content.
    case MessageRole::Assistant: {
      Json::Array blocks;
      if (!turn.content.empty()) blocks.push_back(object("text", turn.content, "type", "text"));
      if (turn.tool_calls) {
        for (const ToolCallRecord& record : *turn.tool_calls) {
          const ToolCallRequest& call = record.request;
          blocks.push_back(object("id", call.id, "input", tool_call_reading::object_arguments(call),
                                  "name", call.tool_name, "type", "tool_use"));
        }
      }
      Json content = blocks.empty() ? Json("") : Json(std::move(blocks));
      messages.push_back(object("content", std::move(content), "role", "assistant"));
      return;
    }
    // The API has no tool role: results travel in a user message, each tied to its call by
    // tool_use_id. All results of the turn share one message.
    case MessageRole::Tool: {
      if (!turn.tool_results) return;
      Json::Array blocks;
      blocks.reserve(turn.tool_results->size());
      for (const ToolResult& result : *turn.tool_results) {
        blocks.push_back(object("content", tool_result_text(result.content), "is_error",
                                result.is_error, "tool_use_id", result.call_id, "type",
                                "tool_result"));
      }
      messages.push_back(object("content", std::move(blocks), "role", "user"));
      return;
    }
  }
}

// Starts from the OpenAI form of the tool and renames its `parameters` to `input_schema`, so both
// providers describe a tool from one schema. A tool without parameters gets an object schema with
// no properties; a missing name or description becomes null.
Json tool_json(const ToolDef& tool) {
  const Json schema = openai::to_openai_schema(tool);
  const Json* function = schema.find("function");
  auto member_or = [&](std::string_view key, Json fallback) {
    const Json* m = function ? function->find(key) : nullptr;
    return m ? *m : fallback;
  };
  return object("description", member_or("description", nullptr), "input_schema",
                member_or("parameters", object("properties", JsonObject{}, "type", "object")),
                "name", member_or("name", nullptr));
}

// The existing non-empty system text, a blank line and the instruction; or the instruction.
void extend_system(JsonObject& body, std::string instruction) {
  // `text` points into the body, so the joined string is finished before insert touches that
  // member.
  const Json* system = body.find("system");
  const std::string* text = system ? system->if_string() : nullptr;
  if (text && !text->empty()) instruction = *text + "\n\n" + instruction;
  body.insert("system", std::move(instruction));
}

// Must run after the system prompt and the tools are in the body, as it builds on both. Any format
// other than JsonSchema gets the general JSON instruction; a schema is either forced through a
// tool (strict) or described in the system text.
void apply_response_format(JsonObject& body, const ResponseFormat& format) {
  const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&format.kind);
  if (!schema) {
    extend_system(body, std::string(kJsonInstruction));
    return;
  }
  if (schema->strict) {
    // A forced tool whose input is the schema makes the model's output follow it exactly.
    Json tool = object("description", "Output structured data as " + schema->name, "input_schema",
                       schema->schema, "name", schema->name);
    // The caller's own tools stay in the list; the schema tool joins them at the end.
    Json* tools = body.find("tools");
    if (tools && tools->is_array()) {
      tools->as_array().push_back(std::move(tool));
    } else {
      body.insert("tools", Json::Array{std::move(tool)});
    }
    // Naming the tool obliges the model to call it, so the structured data comes back as the input
    // of a tool call and not as reply text.
    body.insert("tool_choice", object("name", schema->name, "type", "tool"));
    return;
  }
  extend_system(body, "You must respond with valid JSON matching the schema for `" + schema->name +
                          "`:\n" + schema->schema.dump());
}

// `Required` is spelled "any" here: some tool must be called, whichever it is. Function leaves the
// switch and names the one tool to call.
Json tool_choice_json(const ToolChoice& choice) {
  switch (choice.kind) {
    case ToolChoice::Kind::Auto: return object("type", "auto");
    case ToolChoice::Kind::None: return object("type", "none");
    case ToolChoice::Kind::Required: return object("type", "any");
    case ToolChoice::Kind::Function: break;
  }
  return object("name", choice.function_name, "type", "tool");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> auth_headers(std::string_view api_key) {
  return {{"x-api-key", std::string(api_key)},
          {"anthropic-version", std::string(kApiVersion)},
          {"content-type", "application/json"}};
}

// Optional settings are left out of the body when unset, so the service applies its own defaults.
// max_tokens is the exception: the API requires it, hence the fallback to kDefaultMaxTokens.
Json build_request(const LlmRequest& request) {
  Json::Array messages;
  messages.reserve(request.messages.size());
  for (const ConversationTurn& turn : request.messages) append_turn(messages, turn);

  JsonObject body =
      object("max_tokens", std::uint64_t{request.max_tokens.value_or(kDefaultMaxTokens)},
             "messages", std::move(messages), "model", request.model);
  if (request.system_prompt && !request.system_prompt->empty()) body.insert("system", *request.system_prompt);
  if (request.temperature) {
    // The helper may return no number, and then the temperature is left out of the body.
    if (auto t = sampling_finiteness::finite_sampling_number("temperature", request.model,
                                                             *request.temperature)) {
      body.insert("temperature", std::move(*t));
    }
  }
  if (request.top_k) body.insert("top_k", std::uint64_t{*request.top_k});
  if (request.tools && !request.tools->empty()) {
    Json::Array tools;
    tools.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) tools.push_back(tool_json(tool));
    body.insert("tools", std::move(tools));
  }
  if (request.response_format) apply_response_format(body, *request.response_format);
  // A strict response format has already set tool_choice to its schema tool; the caller's choice
  // must not replace it, or the model could answer without the schema.
  if (request.tool_choice && !body.contains("tool_choice"))
    body.insert("tool_choice", tool_choice_json(*request.tool_choice));
  return body;
}

// Direct hosting uses the body unchanged. Bedrock and Vertex name the model in the request URL and
// expect the version inside the body, where the direct API takes it as a header.
Json build_cloud_request(const LlmRequest& request, AnthropicVariant variant) {
  Json body = build_request(request);
  if (variant == AnthropicVariant::Direct) return body;
  JsonObject& object = body.as_object();
  object.erase("model");
  object.insert(
      "anthropic_version",
      std::string(variant == AnthropicVariant::Bedrock ? kBedrockVersion : kVertexVersion));
  return body;
}

Json chat_body(const LlmRequest& request, const BodyOptions& options) {
  return build_cloud_request(request, options.hosting);
}

namespace {

// Anthropic's stop reasons, with the two Bedrock sends for a reply its guardrails or
// filters stopped. A cut or withheld reply keeps its reason even beside tool calls:
// "max_tokens" and "model_context_window_exceeded" hit a length limit, "refusal" is the
// model declining, "pause_turn" a turn the server paused before its end.
constexpr std::array<ending_words::Word, 9> kStopReasons = {{
    {"end_turn", FinishReason::Stop},
    {"stop_sequence", FinishReason::Stop},
    {"tool_use", FinishReason::ToolCall},
    {"max_tokens", FinishReason::MaxIterations},
    {"model_context_window_exceeded", FinishReason::MaxIterations},
    {"refusal", FinishReason::Refusal},
    {"pause_turn", FinishReason::Continue},
    {"guardrail_intervened", FinishReason::ContentFilter},
    {"content_filtered", FinishReason::ContentFilter},
}};

// The one mapping used for whole, streamed and plain replies, so a new stop reason needs adding
// only to the table above.
ending_words::Ending stop_reason_of(const Json* stop, bool has_tool_calls) {
  return ending_words::read(kStopReasons, stop, has_tool_calls);
}

}  // namespace

// Blocks of other types are skipped, and a reply without a content array yields an empty list.
std::vector<ToolCallRequest> parse_tool_calls(const Json& reply) {
  std::vector<ToolCallRequest> out;
  const Json::Array* content = array_member(&reply, "content");
  if (!content) return out;
  for (std::size_t i = 0; i < content->size(); ++i) {
    const Json& block = (*content)[i];
    const std::string* type = string_member(&block, "type");
    if (!type || *type != "tool_use") continue;
    // The fallback id uses the block's position among all blocks, not among the calls: in [text,
    // tool_use] the call is offered "toolu_1". Positions differ, so fallback ids within one reply
    // do too.
    out.push_back(tool_call_reading::read_call(string_member(&block, "id"), "toolu_" + std::to_string(i),
                                               block.find("name"), block.find("input")));
  }
  return out;
}

// Only text that is not JSON is an error. Valid JSON lacking the content array gives a response
// with empty text and no calls.
Result<LlmResponse, WireError> parse_response(std::string_view body) {
  auto root = core::json::parse(body);
  if (!root) return unexpected(WireError::from_json_error(root.error()));
  LlmResponse out;
  if (const Json::Array* content = array_member(&*root, "content")) {
    for (const Json& block : *content) {
      const std::string* type = string_member(&block, "type");
      const std::string* text = string_member(&block, "text");
      // Text blocks are joined with nothing between them: "Hel" and "lo" give "Hello".
      // parse_plain_reply puts a newline there instead.
      if (type && *type == "text" && text) out.content += *text;
    }
  }
  // Comes before the stop reason, whose reading depends on whether there were any calls.
  out.tool_calls = parse_tool_calls(*root);
  ending_words::put(out, stop_reason_of(root->find("stop_reason"), !out.tool_calls.empty()));
  const Json::Object* usage = object_member(&*root, "usage");
  out.usage.prompt_tokens = count_or_zero(usage, "input_tokens");
  out.usage.completion_tokens = count_or_zero(usage, "output_tokens");
  // Saturate: two counts near the limit must not wrap into a small total.
  if (__builtin_add_overflow(out.usage.prompt_tokens, out.usage.completion_tokens,
                             &out.usage.total_tokens)) {
    out.usage.total_tokens = UINT64_MAX;
  }
  return out;
}

// Returns nothing for blank data, for data that is not JSON and for events other than
// content_block_delta, so a caller can pass every event and append whatever comes back.
std::optional<std::string> parse_stream_event(std::string_view data) {
  const std::string_view trimmed = core::utf8::trim_white_space(data);
  if (trimmed.empty()) return std::nullopt;
  auto event = core::json::parse(trimmed);
  if (!event) return std::nullopt;
  const std::string* type = string_member(&*event, "type");
  if (!type || *type != "content_block_delta") return std::nullopt;
  const Json* delta = event->find("delta");
  if (!delta) return std::nullopt;
  return text_delta_text(*delta);
}

std::optional<std::string> parse_stream_line(std::string_view line) {
  const std::optional<std::string_view> data = stream_lines::event_data(line);
  if (!data) return std::nullopt;
  return parse_stream_event(*data);
}

// Gathers what parse_stream_line does not return. A call arrives in pieces: content_block_start
// with index 1 brings the id and name, then input_json_delta events with index 1 bring fragments
// such as {"a" and :1}, which belong together because they share that position.
void read_stream_tail(std::string_view line, StreamTail& tail) {
  const std::optional<Json> event = stream_lines::event_json(line);
  if (!event) return;
  const std::string* type = string_member(&*event, "type");
  if (!type) return;
  const std::optional<std::uint64_t> index = count_of(event->find("index"));
  // An event without an index counts as position 0.
  const auto position = static_cast<std::int64_t>(index.value_or(0));
  if (*type == "content_block_start") {
    const Json* block = event->find("content_block");
    const std::string* kind = string_member(block, "type");
    // The input may come whole here (an object) rather than in input_json_delta pieces.
    if (kind && *kind == "tool_use")
      tail.add_piece(position, string_member(block, "id"), block->find("name"), block->find("input"));
  } else if (*type == "content_block_delta") {
    const Json* delta = event->find("delta");
    const std::string* kind = string_member(delta, "type");
    if (kind && *kind == "input_json_delta") tail.add_arguments(position, string_member(delta, "partial_json"));
  } else if (*type == "message_delta") {
    const Json* stop = member(event->find("delta"), "stop_reason");
    // A null stop reason means none is given yet, so it must not be reported as an ending.
    if (!stop || stop->is_null()) return;
    // Passes false because this function sees one event at a time and does not know here whether
    // the stream held tool calls.
    ending_words::report(tail, stop_reason_of(stop, false));
  }
}

// System messages are dropped here because plain_request_body gathers them into the top-level
// `system` member. Any other role is passed on as written.
std::optional<Json> plain_message_json(const PlainMessage& message) {
  if (message.role == "system") return std::nullopt;
  return Json(JsonObject{{"content", Json(message.content)}, {"role", Json(message.role)}});
}

// Takes a tool already in OpenAI's JSON form. One without a function object or a name yields
// nothing and is left out of the request; a missing description becomes "" and missing parameters
// become {"type":"object"}.
std::optional<Json> plain_tool_json(const Json& tool_definition) {
  const Json* function = tool_definition.find("function");
  if (function == nullptr || !function->is_object()) return std::nullopt;
  const Json* name = function->find("name");
  if (name == nullptr) return std::nullopt;
  const Json* description = function->find("description");
  const Json* parameters = function->find("parameters");
  return Json(JsonObject{
      {"description", description ? *description : Json("")},
      {"input_schema", parameters ? *parameters : Json(JsonObject{{"type", Json("object")}})},
      {"name", *name},
  });
}

// Resembles build_request but works from plain roles and ready-made tool JSON, and handles neither
// response formats nor tool choice.
Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                        std::span<const Json> tools, const PlainOptions& options) {
  Json::Array messages;
  for (const PlainMessage& m : conversation)
    if (auto message = plain_message_json(m)) messages.push_back(std::move(*message));
  JsonObject body{{"max_tokens", Json(options.max_tokens.value_or(4096))},
                  {"messages", Json(std::move(messages))},
                  {"model", Json(model)}};
  if (auto system = plain::system_text(conversation)) body.insert("system", Json(std::move(*system)));
  if (!tools.empty()) {
    Json::Array converted;
    for (const Json& tool : tools)
      if (auto one = plain_tool_json(tool)) converted.push_back(std::move(*one));
    body.insert("tools", Json(std::move(converted)));
  }
  if (options.temperature) body.insert("temperature", plain::float_member(*options.temperature));
  return Json(std::move(body));
}

// Stricter than parse_response: a missing content array is an error, and one unreadable tool call
// fails the whole reply.
Result<PlainReply, PlainReplyError> parse_plain_reply(const Json& reply) {
  const Json* blocks = reply.find("content");
  if (blocks == nullptr || !blocks->is_array())
    return unexpected(PlainReplyError{PlainReplyError::Kind::MissingArray, "content"});
  PlainReply out;
  for (std::size_t i = 0; i < blocks->as_array().size(); ++i) {
    const Json& block = blocks->as_array()[i];
    if (!block.is_object()) continue;
    // A block without a type counts as text, so {"text":"a"} still contributes "a".
    const std::string type = plain::text_or(block.find("type"), "text");
    if (type == "tool_use") {
      auto call = plain::tool_call(block.find("id"), "toolu_" + std::to_string(i), block.find("name"),
                                   block.find("input"), "content");
      if (!call) return unexpected(call.error());
      out.tool_calls.push_back(std::move(*call));
    } else if (type == "text") {
      const std::string* text = plain::text(block.find("text"));
      if (text == nullptr) continue;
      // The newline goes only between pieces: "a" and "b" give "a\nb", with none before the first.
      if (!out.content.empty()) out.content += '\n';
      out.content += *text;
    }
  }
  // Keeps the provider's own word, or "end_turn" when there is none, while the next step stores
  // the mapped ending from the same member.
  out.finish_reason = plain::text_or(reply.find("stop_reason"), "end_turn");
  ending_words::put(out, stop_reason_of(reply.find("stop_reason"), !out.tool_calls.empty()));
  if (const Json* usage = reply.find("usage"); usage && usage->is_object()) {
    const std::int64_t prompt = plain::count(usage->find("input_tokens"));
    const std::int64_t completion = plain::count(usage->find("output_tokens"));
    // The total stops at the type's limit instead of overflowing. Without a usage object, `usage`
    // keeps its defaults.
    out.usage = {prompt, completion, core::saturating_add(prompt, completion)};
  }
  return out;
}

// The unnamed argument plays no part in the address. base_url is joined as it is, so it should
// come without a trailing slash.
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view, std::string_view api_key) {
  return {std::string(base_url) + "/messages",
          {{"x-api-key", std::string(api_key)}, {"anthropic-version", std::string(kApiVersion)}}};
}

// Looks at the first content block only, and gives null when that has no text or an empty one. The
// pointer leads into `reply`, so it must not outlive it.
const std::string* plain_first_text(const Json& reply) {
  return plain::non_empty_text(plain::member(plain::first(plain::member(&reply, "content")), "text"));
}

}  // namespace verided::llm::anthropic
