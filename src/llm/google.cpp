#include "llm/google.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "llm/content_parts.hpp"
#include "llm/internal/codec_json.hpp"
#include "llm/internal/ending_words.hpp"
#include "llm/internal/tool_call_reading.hpp"
#include "llm/openai.hpp"
#include "observability/diag.hpp"
#include "llm/sampling_finiteness.hpp"
#include "llm/stream_lines.hpp"

namespace verided::llm::google {

using core::json::Json;
using core::json::JsonObject;
using namespace codec_json;

namespace {

Json text_part(std::string text) { return object("text", std::move(text)); }

void append_turn(Json::Array& contents, const ConversationTurn& turn) {
  switch (turn.role) {
    case MessageRole::System: return;
    case MessageRole::User: {
      Json parts = turn.content_parts ? content_parts::to_google_parts(*turn.content_parts)
                                      : Json(Json::Array{text_part(turn.content)});
      contents.push_back(object("parts", std::move(parts), "role", "user"));
      return;
    }
    case MessageRole::Assistant: {
      Json::Array parts;
      if (!turn.content.empty()) parts.push_back(text_part(turn.content));
      if (turn.tool_calls) {
        for (const ToolCallRecord& record : *turn.tool_calls) {
          // A call the model failed to form has no function to name; its result goes back as text.
          if (record.request.tool_name.empty()) continue;
          parts.push_back(object("functionCall",
                                 object("args", tool_call_reading::object_arguments(record.request),
                                        "name", record.request.tool_name)));
        }
      }
      if (parts.empty()) parts.push_back(text_part(""));
      contents.push_back(object("parts", std::move(parts), "role", "model"));
      return;
    }
    case MessageRole::Tool: {
      if (!turn.tool_results) return;
      Json::Array parts;
      Json::Array told;  // the results of calls that named no function, as the user's text
      parts.reserve(turn.tool_results->size());
      for (const ToolResult& result : *turn.tool_results) {
        if (result.tool_name.empty()) {
          told.push_back(text_part(tool_result_text(result.content)));
          continue;
        }
        parts.push_back(object("functionResponse",
                               object("name", result.tool_name, "response",
                                      object("content", tool_result_text(result.content)))));
      }
      if (!parts.empty() || told.empty()) contents.push_back(object("parts", std::move(parts), "role", "function"));
      if (!told.empty()) contents.push_back(object("parts", std::move(told), "role", "user"));
      return;
    }
  }
}

void put_sampling(JsonObject& config, std::string key, std::string_view field,
                  const std::string& model, const std::optional<double>& v) {
  if (!v) return;
  if (auto number = sampling_finiteness::finite_sampling_number(field, model, *v)) {
    config.insert(std::move(key), std::move(*number));
  }
}

Json declaration(const ToolDef& tool) {
  const Json schema = openai::to_openai_schema(tool);
  const Json* function = schema.find("function");
  const Json* name = function ? function->find("name") : nullptr;
  JsonObject out = object("name", name ? *name : Json(nullptr));
  if (const Json* d = function ? function->find("description") : nullptr)
    out.insert("description", *d);
  if (const Json* p = function ? function->find("parameters") : nullptr)
    out.insert("parameters", *p);
  return out;
}

// Gemini's function-calling mode; automatic is its default and goes unsaid.
std::optional<Json> tool_config(const ToolChoice& choice) {
  switch (choice.kind) {
    case ToolChoice::Kind::Auto: return std::nullopt;
    case ToolChoice::Kind::None: return Json(object("functionCallingConfig", object("mode", "NONE")));
    case ToolChoice::Kind::Required: return Json(object("functionCallingConfig", object("mode", "ANY")));
    case ToolChoice::Kind::Function: break;
  }
  return Json(object("functionCallingConfig",
                     object("allowedFunctionNames", Json::Array{Json(choice.function_name)}, "mode", "ANY")));
}

}  // namespace

Json build_request(const LlmRequest& request) {
  Json::Array contents;
  contents.reserve(request.messages.size());
  for (const ConversationTurn& turn : request.messages) append_turn(contents, turn);
  JsonObject body = object("contents", std::move(contents));
  if (request.system_prompt && !request.system_prompt->empty()) {
    body.insert("systemInstruction",
                object("parts", Json::Array{text_part(*request.system_prompt)}));
  }

  JsonObject config;
  const std::string& model = request.model;
  put_sampling(config, "temperature", "temperature", model, request.temperature);
  if (request.max_tokens) config.insert("maxOutputTokens", std::uint64_t{*request.max_tokens});
  if (request.top_k) config.insert("topK", std::uint64_t{*request.top_k});
  if (request.seed) config.insert("seed", *request.seed);
  put_sampling(config, "frequencyPenalty", "frequency_penalty", model, request.frequency_penalty);
  put_sampling(config, "presencePenalty", "presence_penalty", model, request.presence_penalty);
  if (request.n) config.insert("candidateCount", std::uint64_t{*request.n});

  const bool has_tools = request.tools && !request.tools->empty();
  if (has_tools && request.response_format) {
    namespace diag = observability;
    diag::emit(diag::Level::Warn, kTarget, kFormatDroppedEvent);
  } else if (request.response_format) {
    config.insert("responseMimeType", "application/json");
    if (const auto* schema =
            std::get_if<ResponseFormat::JsonSchema>(&request.response_format->kind)) {
      config.insert("responseSchema", schema->schema);
    }
  }
  if (!config.empty()) body.insert("generationConfig", std::move(config));
  if (has_tools) {
    Json::Array declarations;
    declarations.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) declarations.push_back(declaration(tool));
    body.insert("tools", Json::Array{object("functionDeclarations", std::move(declarations))});
  }
  if (request.tool_choice) {
    if (auto config = tool_config(*request.tool_choice)) body.insert("toolConfig", std::move(*config));
  }
  return body;
}

namespace {

// "fc_" and the function's name; a later call of the same function in the reply gets
// "_1", "_2", ... after it, since results are paired with calls by id.
std::string call_id(const std::string* name, const std::vector<ToolCallRequest>& earlier) {
  const std::string base = "fc_" + (name ? *name : std::string());
  auto taken = [&](const std::string& id) {
    for (const ToolCallRequest& call : earlier) {
      if (call.id == id) return true;
    }
    return false;
  };
  std::string id = base;
  for (std::size_t n = 1; taken(id); ++n) id = base + "_" + std::to_string(n);
  return id;
}

// The finishReason words that mean the model tried to call a function and the call could
// not be formed: the reply holds no call to run, and the model must be told.
bool is_malformed_call_reason(std::string_view reason) {
  return reason == "MALFORMED_FUNCTION_CALL" || reason == "UNEXPECTED_TOOL_CALL" || reason == "TOO_MANY_TOOL_CALLS";
}

std::string malformed_reason(std::string_view reason, const Json& candidate) {
  std::string why = "the model's function call could not be formed (finishReason " + std::string(reason) + ")";
  if (const std::string* message = string_member(&candidate, "finishMessage"); message && !message->empty())
    why += ": " + *message;
  return why;
}

// Gemini's finishReason words. The filters' words withhold the answer; a call the model
// failed to form ends as a call (an unreadable one, which the loop tells the model); "OTHER"
// and the image words that say nothing was made are failures; the unspecified default
// stands for no word.
constexpr std::array<ending_words::Word, 19> kFinishReasons = {{
    {"STOP", FinishReason::Stop},
    {"FINISH_REASON_UNSPECIFIED", FinishReason::Stop},
    {"MAX_TOKENS", FinishReason::MaxIterations},
    {"SAFETY", FinishReason::ContentFilter},
    {"RECITATION", FinishReason::ContentFilter},
    {"BLOCKLIST", FinishReason::ContentFilter},
    {"PROHIBITED_CONTENT", FinishReason::ContentFilter},
    {"SPII", FinishReason::ContentFilter},
    {"IMAGE_SAFETY", FinishReason::ContentFilter},
    {"IMAGE_PROHIBITED_CONTENT", FinishReason::ContentFilter},
    {"IMAGE_RECITATION", FinishReason::ContentFilter},
    {"LANGUAGE", FinishReason::ContentFilter},
    {"MALFORMED_FUNCTION_CALL", FinishReason::ToolCall},
    {"UNEXPECTED_TOOL_CALL", FinishReason::ToolCall},
    {"TOO_MANY_TOOL_CALLS", FinishReason::ToolCall},
    {"MISSING_THOUGHT_SIGNATURE", FinishReason::Error},
    {"OTHER", FinishReason::Error},
    {"IMAGE_OTHER", FinishReason::Error},
    {"NO_IMAGE", FinishReason::Error},
}};

ending_words::Ending finish_reason_of(const Json& candidate, bool has_tool_calls) {
  return ending_words::read(kFinishReasons, candidate.find("finishReason"), has_tool_calls);
}

// A reply whose prompt was blocked has no candidate, only the block reason.
bool prompt_blocked(const Json& root) {
  return string_member(member(&root, "promptFeedback"), "blockReason") != nullptr;
}

}  // namespace

std::vector<ToolCallRequest> function_calls(const Json::Array& parts) {
  std::vector<ToolCallRequest> out;
  for (const Json& part : parts) {
    const Json* call = part.find("functionCall");
    if (!call) continue;  // a text or other part
    const std::string* id = string_member(call, "id");
    const std::string* name = string_member(call, "name");
    out.push_back(tool_call_reading::read_call(id, call_id(name, out), member(call, "name"), member(call, "args")));
  }
  return out;
}

Json chat_body(const LlmRequest& request, const BodyOptions&) { return build_request(request); }

Result<LlmResponse, WireError> parse_response(std::string_view body) {
  auto root = core::json::parse(body);
  if (!root) return unexpected(WireError::from_json_error(root.error()));
  LlmResponse out;
  const Json::Array* candidates = array_member(&*root, "candidates");
  const Json* candidate = candidates && !candidates->empty() && candidates->front().is_object()
                              ? &candidates->front()
                              : nullptr;
  if (candidate) {
    const Json* content = candidate->find("content");
    const Json::Array* parts =
        content && content->is_object() ? array_member(content, "parts") : nullptr;
    if (parts) {
      for (const Json& part : *parts) {
        if (const std::string* text = string_member(&part, "text")) out.content += *text;
      }
      out.tool_calls = function_calls(*parts);
    }
    const std::string* reason = string_member(candidate, "finishReason");
    if (reason && is_malformed_call_reason(*reason) && out.tool_calls.empty()) {
      out.tool_calls.push_back(tool_call_reading::malformed_call(malformed_reason(*reason, *candidate)));
    }
    ending_words::put(out, finish_reason_of(*candidate, !out.tool_calls.empty()));
  } else if (prompt_blocked(*root)) {
    out.finish_reason = FinishReason::ContentFilter;
  } else {
    return unexpected(WireError::malformed("missing candidates[0] in Gemini response"));
  }
  const Json::Object* usage = object_member(&*root, "usageMetadata");
  out.usage.prompt_tokens = count_or_zero(usage, "promptTokenCount");
  out.usage.completion_tokens = count_or_zero(usage, "candidatesTokenCount");
  out.usage.total_tokens = count_or_zero(usage, "totalTokenCount");
  return out;
}

std::optional<std::string> parse_stream_chunk(std::string_view line) {
  const std::optional<Json> root = stream_lines::event_json(line);
  if (!root) return std::nullopt;
  const Json::Array* candidates = array_member(&*root, "candidates");
  if (!candidates || candidates->empty()) return std::nullopt;
  const Json* content = candidates->front().find("content");
  const Json::Array* parts = array_member(content, "parts");
  if (!parts) return std::nullopt;
  // Every text part, as the whole reply is read: a chunk may carry more than one.
  std::optional<std::string> text;
  for (const Json& part : *parts) {
    if (const std::string* piece = string_member(&part, "text")) text = text.value_or(std::string()) + *piece;
  }
  return text;
}

void read_stream_tail(std::string_view line, StreamTail& tail) {
  const std::optional<Json> root = stream_lines::event_json(line);
  if (!root) return;
  const Json::Array* candidates = array_member(&*root, "candidates");
  if (!candidates || candidates->empty()) {
    if (prompt_blocked(*root)) tail.report_finish(FinishReason::ContentFilter);
    return;
  }
  const Json& candidate = candidates->front();
  if (const Json::Array* parts = array_member(candidate.find("content"), "parts")) {
    for (const Json& part : *parts) {
      const Json* call = part.find("functionCall");
      if (!call) continue;
      const std::string* name = string_member(call, "name");
      tail.add_call(string_member(call, "id"), member(call, "name"), member(call, "args"),
                    "fc_" + (name ? *name : std::string()));
    }
  }
  const Json* reason = candidate.find("finishReason");
  if (!reason || reason->is_null()) return;
  if (const std::string* word = reason->if_string(); word && is_malformed_call_reason(*word))
    tail.report_malformed_call(malformed_reason(*word, candidate));
  ending_words::report(tail, finish_reason_of(candidate, false));
}

std::pair<std::string, std::string> api_key_param(std::string_view api_key) {
  return {"key", std::string(api_key)};
}

std::string embed_model_path(std::string_view model) {
  if (model.starts_with("models/")) return std::string(model);
  return "models/" + std::string(model);
}

Json build_embed_request(std::string_view model, const std::vector<std::string>& texts,
                         std::optional<std::uint32_t> output_dimensionality) {
  const std::string path = embed_model_path(model);
  Json::Array requests;
  requests.reserve(texts.size());
  for (const std::string& text : texts) {
    JsonObject entry =
        object("content", object("parts", Json::Array{text_part(text)}), "model", path);
    if (output_dimensionality)
      entry.insert("outputDimensionality", std::uint64_t{*output_dimensionality});
    requests.push_back(std::move(entry));
  }
  return object("requests", std::move(requests));
}

Result<std::vector<std::vector<double>>, WireError> parse_embed_response(std::string_view body) {
  auto root = core::json::parse(body);
  if (!root)
    return unexpected(WireError::malformed("google embed: invalid JSON response: " +
                                                root.error().to_string()));
  const Json::Array* embeddings = array_member(&*root, "embeddings");
  if (!embeddings)
    return unexpected(
        WireError::malformed("google embed: missing 'embeddings' array in response"));
  std::vector<std::vector<double>> out;
  out.reserve(embeddings->size());
  for (const Json& entry : *embeddings) {
    const Json::Array* values = array_member(&entry, "values");
    if (!values)
      return unexpected(
          WireError::malformed("google embed: missing 'values' array in embedding entry"));
    // A skipped value would shorten the vector.
    std::vector<double> vector;
    vector.reserve(values->size());
    for (const Json& v : *values) {
      auto x = number_of(v);
      if (!x) return unexpected(WireError::malformed("google embed: embedding value is not a number"));
      vector.push_back(*x);
    }
    out.push_back(std::move(vector));
  }
  return out;
}

std::optional<Json> plain_content_json(const PlainMessage& message) {
  if (message.role == "system") return std::nullopt;
  const char* role = message.role == "assistant" ? "model" : "user";
  return Json(JsonObject{{"parts", Json(Json::Array{Json(JsonObject{{"text", Json(message.content)}})})},
                         {"role", Json(role)}});
}

// A plain tool definition (the OpenAI function form) as a Gemini function declaration.
Json plain_declaration(const Json& tool_definition) {
  const Json* function = plain::member(&tool_definition, "function");
  return object("description", plain::text_or(plain::member(function, "description"), ""), "name",
                plain::text_or(plain::member(function, "name"), ""), "parameters",
                function && function->find("parameters") ? *function->find("parameters") : Json(JsonObject{}));
}

Json plain_request_body(std::string_view, std::span<const PlainMessage> conversation, std::span<const Json> tools,
                        const PlainOptions& options) {
  Json::Array contents;
  for (const PlainMessage& m : conversation)
    if (auto content = plain_content_json(m)) contents.push_back(std::move(*content));
  JsonObject body{{"contents", Json(std::move(contents))}};
  if (auto system = plain::system_text(conversation))
    body.insert("systemInstruction",
                Json(JsonObject{{"parts", Json(Json::Array{Json(JsonObject{{"text", Json(std::move(*system))}})})}}));
  if (options.temperature || options.max_tokens) {
    JsonObject config;
    if (options.temperature) config.insert("temperature", plain::float_member(*options.temperature));
    if (options.max_tokens) config.insert("maxOutputTokens", Json(*options.max_tokens));
    body.insert("generationConfig", Json(std::move(config)));
  }
  if (!tools.empty()) {
    Json::Array declarations;
    declarations.reserve(tools.size());
    for (const Json& tool : tools) declarations.push_back(plain_declaration(tool));
    body.insert("tools", Json(Json::Array{object("functionDeclarations", std::move(declarations))}));
  }
  return Json(std::move(body));
}

Result<PlainReply, PlainReplyError> parse_plain_reply(const Json& reply) {
  const Json* candidates = reply.find("candidates");
  if ((candidates == nullptr || (candidates->is_array() && candidates->as_array().empty())) && prompt_blocked(reply)) {
    PlainReply blocked;
    blocked.finish_reason = *string_member(member(&reply, "promptFeedback"), "blockReason");
    blocked.reason = FinishReason::ContentFilter;
    return blocked;
  }
  if (candidates == nullptr || !candidates->is_array())
    return unexpected(PlainReplyError{PlainReplyError::Kind::MissingArray, "candidates"});
  if (candidates->as_array().empty())
    return unexpected(PlainReplyError{PlainReplyError::Kind::EmptyArray, "candidates"});
  const Json& first = candidates->as_array().front();
  PlainReply out;
  out.finish_reason = "STOP";
  if (first.is_object()) {
    const Json* content = first.find("content");
    const Json* parts = content ? content->find("parts") : nullptr;
    if (parts && parts->is_array()) {
      for (const Json& part : parts->as_array()) {
        if (const std::string* text = plain::text(plain::member(&part, "text"))) out.content += *text;
        const Json* call = plain::member(&part, "functionCall");
        if (call == nullptr) continue;  // a text or other part
        const Json* name = plain::member(call, "name");
        const std::string* named = plain::text(name);
        auto read = plain::tool_call(nullptr, "fc_" + (named ? *named : std::string()), name,
                                     plain::member(call, "args"), "candidates");
        if (!read) return unexpected(read.error());
        out.tool_calls.push_back(std::move(*read));
      }
    }
    out.finish_reason = plain::text_or(first.find("finishReason"), "STOP");
    ending_words::put(out, finish_reason_of(first, !out.tool_calls.empty()));
  }
  if (const Json* usage = reply.find("usageMetadata"); usage && usage->is_object())
    out.usage = {plain::count(usage->find("promptTokenCount")), plain::count(usage->find("candidatesTokenCount")),
                 plain::count(usage->find("totalTokenCount"))};
  return out;
}

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string model_url(std::string_view base_url, std::string_view model, std::string_view method) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string url(base_url);
  url += "/models/";
  for (const char c : model) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      url.push_back(c);
      continue;
    }
    url.push_back('%');
    url.push_back(kHex[byte >> 4]);
    url.push_back(kHex[byte & 0x0F]);
  }
  url += ':';
  url += method;
  return url;
}

PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view model, std::string_view api_key) {
  return {model_url(base_url, model, "generateContent"), {{"x-goog-api-key", std::string(api_key)}}};
}

const std::string* plain_first_text(const Json& reply) {
  const Json* candidate = plain::first(plain::member(&reply, "candidates"));
  const Json* part = plain::first(plain::member(plain::member(candidate, "content"), "parts"));
  return plain::non_empty_text(plain::member(part, "text"));
}

}  // namespace verided::llm::google
