/*
 * Writes chat requests in the OpenAI chat-completions form and reads the replies back, whole or as
 * streamed events. The request path turns each turn into messages and then picks the members the
 * model family accepts. On the reply path response_of does the reading for both parse_response and
 * decode_chat_response, and the latter also judges the token counts from the same parsed JSON.
 * Tool calls are read first, then the ending, which depends on them, and a refusal last, because
 * it overrides the ending. A second, plainer path for simple messages follows the same order but
 * fails on a call it cannot read.
 */
#include "llm/openai.hpp"

#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "llm/content_parts.hpp"
#include "llm/internal/ending_words.hpp"
#include "llm/internal/codec_json.hpp"
#include "llm/internal/tool_call_reading.hpp"
#include "llm/sampling_finiteness.hpp"
#include "llm/stream_lines.hpp"

namespace verided::llm::openai {

using core::json::Json;
using core::json::JsonObject;
using namespace codec_json;

namespace {

// The content is a Json and not a text because a turn with parts sends an array here.
Json message(std::string_view role, Json content) {
  return object("content", std::move(content), "role", std::string(role));
}

// The arguments travel as a text, so an unreadable call goes back just as the model wrote it. The
// id must be the one its result names in "tool_call_id"; append_turn takes that from the result's
// call_id.
Json tool_call_entry(const ToolCallRequest& call) {
  return object("function", object("arguments", tool_call_reading::text_arguments(call), "name", call.tool_name),
                "id", call.id, "type", "function");
}

// Keeps the order of the turns, which matters on this wire: a "tool" message has to follow the
// assistant message that holds its call. A tool turn becomes one message for each result, or
// nothing when it has no results.
void append_turn(Json::Array& messages, const ConversationTurn& turn) {
  switch (turn.role) {
    case MessageRole::Assistant: {
      Json m = message("assistant", turn.content);
      if (turn.tool_calls) {
        Json::Array calls;
        calls.reserve(turn.tool_calls->size());
        for (const ToolCallRecord& record : *turn.tool_calls)
          calls.push_back(tool_call_entry(record.request));
        m.as_object().insert("tool_calls", std::move(calls));
      }
      messages.push_back(std::move(m));
      return;
    }
    case MessageRole::Tool:
      if (!turn.tool_results) return;
      for (const ToolResult& result : *turn.tool_results) {
        messages.push_back(object("content", tool_result_text(result.content), "role", "tool",
                                  "tool_call_id", result.call_id));
      }
      return;
    case MessageRole::System:
    case MessageRole::User: {
      // Parts win over the plain content whenever they are set; turn.content is then not sent.
      Json content = turn.content_parts ? content_parts::to_openai_parts(*turn.content_parts)
                                        : Json(turn.content);
      messages.push_back(message(to_string(turn.role), std::move(content)));
      return;
    }
  }
}

// Matches a base name alone or followed by a dash: "o1" and "o3-mini" pass, "o10" and "o1x" do
// not. The size test comes first so that model[2] is read only when it exists.
bool is_o_series_name(std::string_view model) {
  for (std::string_view base : {"o1", "o3", "o4"}) {
    if (model == base) return true;
    if (model.size() > 2 && model.starts_with(base) && model[2] == '-') return true;
  }
  return false;
}

void put_sampling(JsonObject& body, std::string_view key, const std::string& model,
                  const std::optional<double>& v) {
  if (!v) return;
  // A value for which no number comes back is left out, as an unset one is, and the server's
  // default holds. JSON has no form for NaN or infinity.
  if (auto number = sampling_finiteness::finite_sampling_number(key, model, *v)) {
    body.insert(std::string(key), std::move(*number));
  }
}

Json response_format_json(const ResponseFormat& format) {
  if (const auto* schema = std::get_if<ResponseFormat::JsonSchema>(&format.kind)) {
    return object("json_schema",
                  object("name", schema->name, "schema", schema->schema, "strict", schema->strict),
                  "type", "json_schema");
  }
  // Reached by a format that holds no schema: any JSON object will do.
  return object("type", "json_object");
}

Json tool_choice_json(const ToolChoice& choice) {
  switch (choice.kind) {
    case ToolChoice::Kind::Auto: return "auto";
    case ToolChoice::Kind::None: return "none";
    case ToolChoice::Kind::Required: return "required";
    // The named function leaves the switch, as it needs an object and not a word. A new kind added
    // without its own case would also land there and be sent as a function choice.
    case ToolChoice::Kind::Function: break;
  }
  return object("function", object("name", choice.function_name), "type", "function");
}

// What the model may call and the form of its answer: the same members in every request form.
void put_tools_and_format(JsonObject& body, const LlmRequest& request) {
  // An empty list leaves "tools" out, the same as no list.
  if (request.tools && !request.tools->empty()) {
    Json::Array tools;
    tools.reserve(request.tools->size());
    for (const ToolDef& tool : *request.tools) tools.push_back(to_openai_schema(tool));
    body.insert("tools", std::move(tools));
  }
  if (request.response_format)
    body.insert("response_format", response_format_json(*request.response_format));
  if (request.tool_choice) body.insert("tool_choice", tool_choice_json(*request.tool_choice));
}

// The OpenAI reasons, as the OpenAI-compatible servers also send them; a filtered, cut or
// failed reply keeps its reason even beside tool calls.
ending_words::Ending ending_of(const Json* reason, bool has_tool_calls) {
  return ending_words::read(ending_words::openai_words(), reason, has_tool_calls);
}

// The refusal member of a message: the model's own words declining, sent in place of the
// content; a member that is not a text is kept as its JSON text, never skipped.
std::optional<std::string> refusal_of(const Json* message) {
  const Json* refusal = member(message, "refusal");
  // OpenAI sends a null refusal with ordinary replies, so null must count as none; an empty text
  // does too. Otherwise a normal answer would be turned into a refusal.
  if (!refusal || refusal->is_null()) return std::nullopt;
  if (const std::string* text = refusal->if_string()) {
    if (text->empty()) return std::nullopt;
    return *text;
  }
  return refusal->dump();
}

// The legacy function_call member (one call, before tool_calls existed), which some
// OpenAI-compatible servers still send with the "function_call" ending.
const Json* legacy_call(const Json* message) {
  const Json* call = member(message, "function_call");
  // A null or any other value that is not an object counts as no call, so callers can look up its
  // members without a further test.
  return call && call->is_object() ? call : nullptr;
}

// Fails only when there is no first choice or that choice has no message. Everything else that is
// missing leaves a default, so a reply with only tool calls and no content is still read.
Result<LlmResponse, WireError> response_of(const Json& root) {
  const Json::Array* choices = array_member(&root, "choices");
  if (!choices || choices->empty())
    return unexpected(WireError::malformed("missing choices[0] in OpenAI response"));
  // Only the first choice is read, also when the request asked for several with "n".
  const Json& choice = choices->front();
  const Json* message = choice.find("message");
  if (!message) return unexpected(WireError::malformed("missing message in OpenAI choice"));

  LlmResponse out;
  if (const std::string* content = string_member(message, "content")) out.content = *content;
  if (const Json::Array* calls = array_member(message, "tool_calls"))
    out.tool_calls = tool_calls(*calls);
  // The old form counts only when the new one gave nothing, so a server that sends the same call
  // in both forms does not have it run twice. It carries no id, so it gets "call_0", as a first
  // entry without an id would.
  if (out.tool_calls.empty()) {
    if (const Json* legacy = legacy_call(message))
      out.tool_calls.push_back(tool_call_reading::read_call(nullptr, "call_0", member(legacy, "name"),
                                                            member(legacy, "arguments")));
  }
  ending_words::put(out, ending_of(choice.find("finish_reason"), !out.tool_calls.empty()));
  // A refusal is the model declining whatever reason the choice ends with (OpenAI says
  // "stop"): its calls are not the model's answer and its text is kept for the caller.
  if (std::optional<std::string> refusal = refusal_of(message)) {
    // Must come after the ending is put, or the choice's own reason would replace the refusal. The
    // word is cleared so that it does not stand beside a reason it does not belong to. The calls
    // stay in `out`, so callers must look at finish_reason before acting on them.
    out.refusal = std::move(*refusal);
    out.finish_reason = FinishReason::Refusal;
    out.finish_word.clear();
  }
  // Missing counts become 0, which cannot be told from a real 0 here; judge_usage is what tells
  // them apart. The total is taken as sent, not added up.
  const Json::Object* usage = object_member(&root, "usage");
  out.usage.prompt_tokens = count_or_zero(usage, "prompt_tokens");
  out.usage.completion_tokens = count_or_zero(usage, "completion_tokens");
  out.usage.total_tokens = count_or_zero(usage, "total_tokens");
  return out;
}

}  // namespace

// Ollama's request builder uses this too, so a change here changes both wires. A tool with null
// parameters is given the schema of an object without properties, so "parameters" is there for
// every tool.
Json to_openai_schema(const ToolDef& tool) {
  Json parameters =
      tool.parameters.is_null()
          ? Json(object("properties", JsonObject{}, "required", Json::Array{}, "type", "object"))
          : tool.parameters;
  return object("function",
                object("description", tool.description, "name", tool.name, "parameters",
                       std::move(parameters)),
                "type", "function");
}

// Two things are decided before the settings are written: whether the o-series form applies, and
// which key carries the length limit. `reasoning` counts only when `o_series` is No; a Yes settles
// the form by itself, and Undecided goes by the model's name.
Json build_request(const LlmRequest& request, OSeries o_series, bool reasoning) {
  Json::Array messages;
  messages.reserve(request.messages.size() + 1);
  if (request.system_prompt && !request.system_prompt->empty())
    messages.push_back(message("system", *request.system_prompt));
  for (const ConversationTurn& turn : request.messages) append_turn(messages, turn);

  JsonObject body = object("messages", std::move(messages), "model", request.model);
  const std::string& model = request.model;
  bool o_form = false;
  bool completion_key = false;
  switch (o_series) {
    case OSeries::Yes: o_form = true; break;
    case OSeries::No: completion_key = reasoning; break;
    case OSeries::Undecided:
      // By name, "o3-mini" takes the o-series form, while "gpt-5-mini" takes the ordinary form,
      // with its sampling values, but has its limit under "max_completion_tokens".
      o_form = is_o_series_name(model);
      completion_key = model.size() >= 5 && model.starts_with("gpt-5");
      break;
  }
  if (o_form) {
    // The o-series refuses the sampling values and takes the length limit under its own key;
    // tools, the tool choice and structured output it takes like any chat model.
    if (request.max_tokens)
      body.insert("max_completion_tokens", std::uint64_t{*request.max_tokens});
    put_tools_and_format(body, request);
    // Leaving here also keeps seed, logit_bias and n out of an o-series body. A new member meant
    // for every model must be added before this return as well as below.
    return body;
  }

  put_sampling(body, "temperature", model, request.temperature);
  if (request.max_tokens)
    body.insert(completion_key ? "max_completion_tokens" : "max_tokens",
                std::uint64_t{*request.max_tokens});
  put_tools_and_format(body, request);
  if (request.seed) body.insert("seed", *request.seed);
  // The keys are the tokens as text and the weights are whole numbers. The braces refuse a
  // narrowing conversion, so a fractional weight type would stop the build.
  if (request.logit_bias) {
    JsonObject bias;
    for (const auto& [token, weight] : *request.logit_bias)
      bias.insert(token, std::int64_t{weight});
    body.insert("logit_bias", std::move(bias));
  }
  put_sampling(body, "frequency_penalty", model, request.frequency_penalty);
  put_sampling(body, "presence_penalty", model, request.presence_penalty);
  if (request.n) body.insert("n", std::uint64_t{*request.n});
  return body;
}

Json chat_body(const LlmRequest& request, const BodyOptions& options) {
  return build_request(request, options.o_series, options.reasoning);
}

// Gives one call for each entry, in order; one without a function or a name becomes an unreadable
// call and is not dropped. The fallback id uses the position in the array, so the second entry
// without an id is "call_1" even if the first had its own.
std::vector<ToolCallRequest> tool_calls(const Json::Array& entries) {
  std::vector<ToolCallRequest> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json* function = entries[i].find("function");
    out.push_back(tool_call_reading::read_call(string_member(&entries[i], "id"), "call_" + std::to_string(i),
                                               member(function, "name"), member(function, "arguments")));
  }
  return out;
}

Result<LlmResponse, WireError> parse_response(std::string_view body) {
  auto root = core::json::parse(body);
  if (!root) return unexpected(WireError::from_json_error(root.error()));
  return response_of(*root);
}

// Verified needs all three counts to be readable and the total to be the exact sum: 10, 5 and 15
// pass, 10, 5 and 16 are Malformed. The receipt goes into the verdict either way, so the call can
// be traced from both.
UsageVerdict judge_usage(const Json& root, CallReceipt receipt) {
  auto unverified = [&](UnverifiedReason reason) {
    return UsageVerdict{UsageVerdict::Unverified{reason, receipt}};
  };
  const Json* usage = root.find("usage");
  if (!usage) return unverified(UnverifiedReason::Absent);
  if (!usage->is_object()) return unverified(UnverifiedReason::Malformed);
  const Json* members[3] = {usage->find("prompt_tokens"), usage->find("completion_tokens"),
                            usage->find("total_tokens")};
  std::optional<std::uint64_t> counts[3];
  bool missing = false;
  for (int i = 0; i < 3; ++i) {
    if (!members[i]) {
      // Goes on instead of returning, because a malformed member outranks a missing one: with no
      // prompt count and a text as the completion count, the verdict is Malformed, not Incomplete.
      missing = true;
      continue;
    }
    counts[i] = count_of(members[i]);
    if (!counts[i]) return unverified(UnverifiedReason::Malformed);
  }
  if (missing) return unverified(UnverifiedReason::Incomplete);
  std::uint64_t sum = 0;
  // All three counts are set by now, so reading them is allowed. The overflow test is needed
  // because a wrapped sum could happen to equal the total.
  if (__builtin_add_overflow(*counts[0], *counts[1], &sum) || sum != *counts[2]) {
    return unverified(UnverifiedReason::Malformed);
  }
  return UsageVerdict{UsageVerdict::Verified{*counts[0], *counts[1], *counts[2], receipt}};
}

// Usage that cannot be verified does not fail the call; it only shows in the verdict. A body
// without a readable response fails before any usage is judged.
Result<CompletionOutcome, WireError> decode_chat_response(std::string_view body,
                                                           CallReceipt receipt) {
  // One parse serves both the response and the usage judgement.
  auto root = core::json::parse(body);
  if (!root) return unexpected(WireError::from_json_error(root.error()));
  auto response = response_of(*root);
  if (!response) return unexpected(std::move(response.error()));
  return CompletionOutcome{std::move(*response), judge_usage(*root, receipt)};
}

// An empty content is passed on as an empty text, not as nothing. An event with no choices, such
// as the closing one that carries only the usage, gives nothing.
std::optional<std::string> parse_stream_delta(std::string_view line) {
  const std::optional<Json> root = stream_lines::event_json(line);
  if (!root) return std::nullopt;
  const Json::Array* choices = array_member(&*root, "choices");
  if (!choices || choices->empty()) return std::nullopt;
  const Json* delta = choices->front().find("delta");
  const std::string* content = string_member(delta, "content");
  if (!content) return std::nullopt;
  return *content;
}

// A call comes in pieces over many events, its arguments cut anywhere, so each piece goes to
// `tail` with the position of its call. Only the first choice is followed, as in a whole reply.
void read_stream_tail(std::string_view line, StreamTail& tail) {
  const std::optional<Json> root = stream_lines::event_json(line);
  if (!root) return;
  const Json::Array* choices = array_member(&*root, "choices");
  if (!choices || choices->empty()) return;
  const Json& choice = choices->front();
  tail.add_refusal(string_member(choice.find("delta"), "refusal"));
  // The old form holds a single call, so all its pieces share position 0.
  if (const Json* legacy = legacy_call(choice.find("delta")))
    tail.add_piece(0, nullptr, member(legacy, "name"), member(legacy, "arguments"));
  if (const Json::Array* calls = array_member(choice.find("delta"), "tool_calls")) {
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const Json& entry = (*calls)[i];
      const Json* index = entry.find("index");
      const Json* function = entry.find("function");
      // The "index" says which call a piece belongs to, and the place in this event's array is
      // only the fallback: a lone entry with "index": 1 continues the second call, though it
      // stands first here.
      const std::optional<std::uint64_t> position = index ? count_of(index) : std::nullopt;
      tail.add_piece(position ? static_cast<std::int64_t>(*position) : static_cast<std::int64_t>(i),
                     string_member(&entry, "id"), member(function, "name"), member(function, "arguments"));
    }
  }
  // The reason is null on events before the last, and reporting those would end the reply early.
  // The flag is false because one event cannot tell whether earlier ones brought calls.
  if (const Json* reason = choice.find("finish_reason"); reason && !reason->is_null())
    ending_words::report(tail, ending_of(reason, false));
}

Json plain_request_body(std::string_view model, std::span<const PlainMessage> conversation,
                        std::span<const Json> tools, const PlainOptions& options) {
  Json::Array messages;
  messages.reserve(conversation.size());
  for (const PlainMessage& m : conversation)
    messages.emplace_back(JsonObject{{"content", Json(m.content)}, {"role", Json(m.role)}});
  // No "stream" member is needed: this API sends a whole reply unless asked to stream.
  JsonObject body{{"messages", Json(std::move(messages))}, {"model", Json(model)}};
  if (!tools.empty()) body.insert("tools", Json(Json::Array(tools.begin(), tools.end())));
  if (options.temperature) body.insert("temperature", plain::float_member(*options.temperature));
  if (options.max_tokens) body.insert("max_tokens", Json(*options.max_tokens));
  return Json(std::move(body));
}

// Stops at the first call that cannot be read and returns its error, so a caller gets all the
// calls or none.
Result<std::vector<PlainToolCall>, PlainReplyError> plain_tool_calls(const Json::Array& entries) {
  std::vector<PlainToolCall> calls;
  calls.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json* function = plain::member(&entries[i], "function");
    auto call = plain::tool_call(plain::member(&entries[i], "id"), "call_" + std::to_string(i),
                                 plain::member(function, "name"), plain::member(function, "arguments"), "tool_calls");
    if (!call) return unexpected(call.error());
    calls.push_back(std::move(*call));
  }
  return calls;
}

// The errors tell apart a "choices" that is absent or not an array, one that is empty, and a first
// choice without a message. A missing finish reason is read as "stop".
Result<PlainReply, PlainReplyError> parse_plain_reply(const Json& reply) {
  const Json* choices = reply.find("choices");
  if (choices == nullptr || !choices->is_array())
    return unexpected(PlainReplyError{PlainReplyError::Kind::MissingArray, "choices"});
  if (choices->as_array().empty()) return unexpected(PlainReplyError{PlainReplyError::Kind::EmptyArray, "choices"});
  const Json& choice = choices->as_array().front();
  const Json* message = choice.find("message");
  if (message == nullptr) return unexpected(PlainReplyError{PlainReplyError::Kind::MissingMessage, {}});
  PlainReply out;
  out.content = plain::text_or(message->find("content"), "");
  out.finish_reason = plain::text_or(choice.find("finish_reason"), "stop");
  if (const Json* calls = message->find("tool_calls"); calls && calls->is_array()) {
    auto read = plain_tool_calls(calls->as_array());
    if (!read) return unexpected(read.error());
    out.tool_calls = std::move(*read);
  }
  // Tried only when "tool_calls" gave nothing, and before the ending is put, so that this call
  // counts there too. Its errors name "function_call" as the member at fault.
  if (const Json* legacy = legacy_call(message); legacy && out.tool_calls.empty()) {
    auto call = plain::tool_call(nullptr, "call_0", plain::member(legacy, "name"), plain::member(legacy, "arguments"),
                                 "function_call");
    if (!call) return unexpected(call.error());
    out.tool_calls.push_back(std::move(*call));
  }
  ending_words::put(out, ending_of(choice.find("finish_reason"), !out.tool_calls.empty()));
  // A refusal is no finished answer whatever the choice's reason says: the reply names it.
  if (std::optional<std::string> refusal = refusal_of(message)) {
    out.finish_reason = "refusal";
    out.refusal = std::move(*refusal);
    // Put a second time on purpose: the first ending came from the choice's reason, and this one
    // replaces it.
    ending_words::put(out, {FinishReason::Refusal, {}});
  }
  if (const Json* usage = reply.find("usage"); usage && usage->is_object())
    out.usage = {plain::count(usage->find("prompt_tokens")), plain::count(usage->find("completion_tokens")),
                 plain::count(usage->find("total_tokens"))};
  return out;
}

// The base is joined as it stands, so it must already hold the version path and end without a
// slash: "host/v1" gives "host/v1/chat/completions".
PlainEndpoint plain_endpoint(std::string_view base_url, std::string_view, std::string_view api_key) {
  return {std::string(base_url) + "/chat/completions", {{"authorization", "Bearer " + std::string(api_key)}}};
}

// Each step takes what the one before found, so a gap anywhere on the way ends as no text. The
// pointer reaches into `reply` and is good only while `reply` lives.
const std::string* plain_first_text(const Json& reply) {
  return plain::non_empty_text(plain::member(plain::member(plain::first(plain::member(&reply, "choices")), "message"),
                                             "content"));
}

}  // namespace verided::llm::openai
