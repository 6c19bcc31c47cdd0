// LLMNode: one chat completion against the provider named by the model, with retries of
// transient failures under exponential back-off, mapped into the node's outputs.
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/json/writer.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/text_helpers.hpp"
#include "observability/diag.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using LlmNodeReply = llm::PlainReply;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kLlmTypeName = "LLMNode";
constexpr std::string_view kLlmEventTarget = "verided_nodes::ai::llm_node";
constexpr std::string_view kLlmDefaultModelEnv = "DEFAULT_LLM_MODEL";
// Bounds how much of an unparsable body is quoted in the error, so that a long HTML page does not
// fill the message.
constexpr std::size_t kLlmBodyExcerptBytes = 500;
constexpr std::string_view kLlmRequestFailure = "LLM API request failed:";

// Upper limit of `max_retries`, which is held in 32 bits. Without it the cast in read_llm_settings
// would wrap, and 4294967296 would become 0 retries.
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// `messages` is declared without a kind because it may be a string or an array;
// llm_build_conversation tells them apart and refuses the rest. The two retry settings are read at
// construction and reach the node through LlmSettings, while the others are read anew for each
// execution.
const workflow::NodeSettings& llm_settings() {
  using workflow::SettingKind;
  using workflow::SettingRead;
  static const workflow::NodeSettings declared = ai_node::declared_settings(
      {
          {.key = "prompt", .kind = SettingKind::Text, .description = "Simple text prompt (creates a user message)"},
          {.key = "messages", .description = "Chat messages array or single string"},
          {.key = "model",
           .kind = SettingKind::Text,
           .description = "Model name (falls back to DEFAULT_LLM_MODEL env var)"},
          {.key = "system_prompt", .kind = SettingKind::Text, .description = "System prompt prepended to messages"},
          {.key = "tools",
           .kind = SettingKind::Array,
           .description = "Tool definitions for function calling",
           .element = SettingKind::Object},
          {.key = "temperature", .kind = SettingKind::Number, .description = "Sampling temperature (0.0 to 2.0)"},
          {.key = "max_tokens", .kind = SettingKind::Integer, .description = "Maximum tokens in the response"},
          {.key = "max_retries",
           .kind = SettingKind::Count,
           .read = SettingRead::Construction,
           .description = "Attempts after the first when a failure may pass",
           .default_value = core::Value(3),
           .max_integer = kU32Max},
          {.key = "retry_backoff_ms",
           .kind = SettingKind::Count,
           .read = SettingRead::Construction,
           .description = "Pause before the first retry, in milliseconds; each further one doubles it",
           .default_value = core::Value(1'000)},
      },
      std::chrono::milliseconds(120'000));
  return declared;
}

std::vector<workflow::ParamDef> llm_outputs(Describe describe) {
  return builtin::make_params(
      {{"response", K::String, false, std::nullopt, "Generated text content"},
       {"messages", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Assistant response as message array"},
       {"tool_calls", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Tool calls requested by the model"},
       {"finish_reason", K::String, false, std::nullopt,
        "Why generation stopped, in the provider's word (stop, length, tool_calls, end_turn, MAX_TOKENS, ...); a "
        "refusal, a filter or a failed generation fails the node instead"},
       {"usage", K::Object, false, std::nullopt, "Token usage statistics"},
       {"model", K::String, false, std::nullopt, "Model name used"},
       {"provider", K::String, false, std::nullopt, "Provider name used"}},
      describe);
}

// Fixed when the node is made and shared by its executions. `max_retries` counts the attempts
// after the first, so 3 allows up to four requests.
struct LlmSettings {
  std::optional<bool> ungoverned;
  std::uint32_t max_retries;
  std::uint64_t retry_backoff_ms;
};

// The narrowing cast loses nothing, because the declaration caps `max_retries` at kU32Max.
LlmSettings read_llm_settings(const settings::Values& made) {
  return {ai_node::made_ungoverned(made), static_cast<std::uint32_t>(made.count("max_retries")),
          made.count("retry_backoff_ms")};
}

// One message of a `messages` list: an object with a String `role` and `content`. A message
// that cannot be read is refused naming its place, never left out of the conversation.
Result<ChatMessage, NodeError> llm_read_message(const Value& element, std::size_t position) {
  // Positions count from zero, so a fault in the third message is reported at "messages[2]".
  const std::string place = fmt::format("messages[{}]", position);
  const ValueMap* object = element.if_object();
  if (object == nullptr) return std::unexpected(node_config::wrong_kind(place, "an object with `role` and `content`", element));
  VERIDED_TRY(role, node_config::member_text(*object, place, "role"));
  VERIDED_TRY(content, node_config::member_text(*object, place, "content"));
  return ChatMessage{role->str(), content->str()};
}

// The conversation: the system prompt, then `messages` (one text, or a list of messages), then
// `prompt`.
Result<std::vector<ChatMessage>, NodeError> llm_build_conversation(const settings::Values& now, const ValueMap& inputs) {
  // The order of the pushes is the order the model sees. With system_prompt "Be brief", messages
  // holding a user and an assistant turn, and prompt "Go on", the result is four messages: system,
  // user, assistant, user.
  std::vector<ChatMessage> conversation;
  // An empty system prompt counts as none, so no blank system message is sent.
  if (now.has("system_prompt") && !now.text("system_prompt").empty())
    conversation.push_back({"system", now.text("system_prompt").str()});
  // Read from the raw inputs, since the value's own type decides how it is taken. A null counts as
  // not given.
  if (const Value* messages = inputs.find("messages"); messages != nullptr && !messages->is_null()) {
    if (const auto* text = messages->if_string()) {
      conversation.push_back({"user", text->str()});
    } else if (const auto* list = messages->if_array()) {
      for (std::size_t position = 0; position < list->size(); ++position) {
        // The first unreadable message ends the whole build with its error; the messages already
        // gathered are dropped.
        VERIDED_TRY(message, llm_read_message((*list)[position], position));
        conversation.push_back(std::move(*message));
      }
    } else {
      return std::unexpected(node_config::wrong_kind("messages", "a string or an array of messages", *messages));
    }
  }
  if (now.has("prompt") && !now.text("prompt").empty()) conversation.push_back({"user", now.text("prompt").str()});
  // May be empty, when no input was given or `messages` is an empty list. prepare_call turns that
  // into a missing-input error.
  return conversation;
}

// The tool definitions, each an object with a String `name`; one without is refused naming its
// place, as the model would otherwise never be offered it.
Result<std::vector<Json>, NodeError> llm_read_tools(const ValueMap& inputs) {
  std::vector<Json> tools;
  const core::Array* list = node_config::find_array(inputs, "tools");
  // Tools are optional: without a list the result is empty and the execution goes on.
  if (list == nullptr) return tools;
  for (std::size_t position = 0; position < list->size(); ++position) {
    const std::string place = fmt::format("tools[{}]", position);
    const Value& element = (*list)[position];
    const ValueMap* object = element.if_object();
    if (object == nullptr) return std::unexpected(node_config::wrong_kind(place, "an object with a `name`", element));
    // Only the check matters here, as the name itself is not used again; the whole element is what
    // becomes the tool.
    VERIDED_TRY(name, node_config::member_text(*object, place, "name"));
    auto tool = llm::plain_tool_definition(element);
    // The element has already passed the checks above, so a failed conversion is reported as an
    // internal error and not as a mistake in the input.
    if (!tool) return std::unexpected(NodeError::internal(fmt::format("{} was not made into a tool", place)));
    tools.push_back(std::move(*tool));
  }
  return tools;
}

// A setting that was not given leaves its option untouched, so that chat_body can tell "not given"
// from a value such as temperature 0.
llm::PlainOptions llm_read_options(const settings::Values& now) {
  llm::PlainOptions options;
  if (now.has("temperature")) options.temperature = now.number("temperature");
  if (now.has("max_tokens")) options.max_tokens = now.integer("max_tokens");
  return options;
}

// Everything one execution sends, fixed before the first attempt. The key lives only here,
// for the length of the execution.
struct LlmCall {
  std::string model;
  LlmProvider provider;
  std::string api_key;
  std::string base_url;
  std::vector<ChatMessage> conversation;
  std::vector<Json> tools;
  llm::PlainOptions options;
};

// What one attempt came to: the reply, a failure that ends the execution, or a failure the
// next attempt may cure.
struct LlmAttemptFailure {
  // Kept for retryable failures too, since on the last attempt this error becomes the execution's
  // result.
  NodeError error;
  bool retryable;
};
using LlmAttemptResult = Result<LlmNodeReply, LlmAttemptFailure>;

LlmAttemptResult llm_retryable(NodeError error) { return std::unexpected(LlmAttemptFailure{std::move(error), true}); }
LlmAttemptResult llm_final(NodeError error) { return std::unexpected(LlmAttemptFailure{std::move(error), false}); }

// Built again for each attempt from a call that does not change, so a retry asks the same thing as
// the attempt before it.
Json llm_request_body(const LlmCall& call) {
  return ai_node::chat_body(call.provider, call.model, call.conversation, call.tools, call.options);
}

Result<http::Request, NodeError> build_llm_request(const LlmCall& call) {
  return ai_node::chat_request(call.provider, call.base_url, call.model, call.api_key, llm_request_body(call),
                               kLlmRequestFailure);
}

// The provider's own message from an error reply, else "unknown error".
std::string llm_provider_error_message(const Json& reply) {
  // Reads only the shape {"error": {"message": "..."}}. A reply such as {"error": "busy"} gives
  // "unknown error", because its `error` is not an object.
  const Json* error = reply.find("error");
  const Json* message = error && error->is_object() ? error->find("message") : nullptr;
  if (message && message->is_string()) return message->as_string();
  return "unknown error";
}

// Rate limiting and server errors may pass with time. Other error statuses, such as 400, 401 or
// 404, would most likely come back the same and end the execution at once.
bool llm_is_transient_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

// What a received reply comes to: parsed, then judged by its status.
LlmAttemptResult llm_judge_reply(LlmProvider provider, int status, const std::string& body, bool last) {
  // Parsing comes before the status, so a body that is not JSON may be retried whatever the
  // status: a 502 with an HTML page from a proxy is tried again, and so is a 200 cut off halfway.
  auto parsed = core::json::parse(body);
  if (!parsed) {
    const std::string parser_text = parsed.error().to_string();
    return llm_retryable(NodeError::execution_failed(
        fmt::format("LLM API returned invalid JSON (status {}): {}. Body: {}", ai_node::status_text(status),
                    parser_text, ai_node::excerpt(body, kLlmBodyExcerptBytes)),
        std::make_shared<MessageError>(parser_text)));
  }
  // Worded once for both error branches below, so a 503 reads the same whether it is retried or
  // final.
  const std::string error_status = fmt::format("LLM API returned error status {}: {}", ai_node::status_text(status),
                                               llm_provider_error_message(*parsed));
  // On the last attempt a transient status skips this branch, is no 2xx either, and ends in the
  // final failure at the bottom.
  if (llm_is_transient_status(status) && !last) return llm_retryable(NodeError::execution_failed(error_status));
  if (status >= 200 && status <= 299) {
    // A reply that came with a 2xx status but cannot be decoded as an answer is final: the
    // provider has done its work, and the request is not sent again.
    auto reply = ai_node::decode_chat_answer(provider, *parsed);
    if (!reply) return llm_final(std::move(reply).error());
    return std::move(*reply);
  }
  return llm_final(NodeError::execution_failed(error_status));
}

// `messages` holds only the assistant's new message, not the conversation sent; a caller that
// wants the full history must join the two. `model` is the name that was asked for, not one read
// from the reply.
ValueMap llm_outputs_map(const LlmCall& call, const LlmNodeReply& reply) {
  core::Array tool_calls;
  tool_calls.reserve(reply.tool_calls.size());
  for (const LlmToolCall& c : reply.tool_calls) tool_calls.push_back(tool_call_to_value(c.id, c.name, c.arguments));
  return ValueMap{
      {"finish_reason", Value::from_str(reply.finish_reason)},
      {"messages", core::Array{chat_message_to_value("assistant", reply.content)}},
      {"model", Value::from_str(call.model)},
      {"provider", Value::from_str(display_name(call.provider))},
      {"response", Value::from_str(reply.content)},
      {"tool_calls", std::move(tool_calls)},
      {"usage", NodeTokenUsage{reply.usage.prompt_tokens, reply.usage.completion_tokens, reply.usage.total_tokens}
                    .to_value()},
  };
}

class LlmNode final : public ai_node::ClientNode<LlmSettings> {
 public:
  LlmNode(LlmSettings settings, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kLlmTypeName, llm_settings(), llm_outputs, std::move(settings),
                   std::move(client), std::move(base_urls)) {}

  // Inputs are checked and resolved once, then the attempts run until one succeeds, one fails for
  // good or the retries are used up. With the defaults of 3 retries and 1000 ms, attempts 0 to 3
  // are possible, with declared pauses of 1000, 2000 and 4000 ms between them.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    auto call = prepare_call(inputs);
    // The call holds its own copies, so the inputs need not stay alive through the requests and
    // pauses.
    inputs = ValueMap();
    if (!call) co_return std::unexpected(std::move(call).error());
    // The loop has no condition of its own and is left only by co_return. As `attempt` rises by
    // one from 0, it meets max_retries before it could wrap, even at the largest 32-bit value.
    for (std::uint32_t attempt = 0;; ++attempt) {
      if (attempt > 0) {
        const std::uint64_t pause = ai_node::retry_delay_ms(s_.retry_backoff_ms, attempt);
        // Emitted before the wait, so the event shows a pause that is about to begin.
        emit_retry(ctx, attempt, pause);
        auto wait = builtin::wait_millis(pause);
        co_await std::move(wait);
      }
      // With max_retries 0 the first attempt is already the last, and exactly one request is made.
      const bool last = attempt == s_.max_retries;
      // attempt_once takes the call by value, so each attempt works on its own copy. The original
      // must stay whole for the next attempt and for llm_outputs_map, so it must not be moved in
      // here.
      auto trying = attempt_once(*call, last);
      LlmAttemptResult outcome = co_await std::move(trying);
      if (outcome) co_return llm_outputs_map(*call, *outcome);
      // A failure on the last attempt is the execution's failure.
      if (!outcome.error().retryable || last) co_return std::unexpected(std::move(outcome.error().error));
    }
  }

 private:
  // Steps before any request: gate, the inputs' kinds, model, conversation, provider, key, URL,
  // tools, options.
  Result<LlmCall, NodeError> prepare_call(const ValueMap& inputs) const {
    // The order decides which error is seen when several things are wrong: with both the prompt
    // and the API key missing, the prompt is reported. The gate stays first, so a refused
    // execution gets no further.
    VERIDED_TRY(now, gated_inputs(s_.ungoverned, inputs));
    auto model = ai_node::resolve_model(*now, kLlmDefaultModelEnv);
    if (!model) return std::unexpected(std::move(model).error());
    VERIDED_TRY(conversation, llm_build_conversation(*now, inputs));
    if (conversation->empty()) return std::unexpected(NodeError::missing_input("prompt or messages"));
    VERIDED_TRY(tools, llm_read_tools(inputs));
    // The provider follows from the model name, and the key and base URL from the provider, so
    // these steps cannot change places. The model is moved from only afterwards, in the LlmCall
    // below.
    auto provider = ai_node::detect_provider(*model);
    if (!provider) return std::unexpected(std::move(provider).error());
    auto key = ai_node::resolve_api_key(*provider);
    if (!key) return std::unexpected(std::move(key).error());
    return LlmCall{std::move(*model),
                   *provider,
                   std::move(*key),
                   ai_node::provider_base_url(base_urls_, *provider),
                   std::move(*conversation),
                   std::move(*tools),
                   llm_read_options(*now)};
  }

  // Makes one request and sorts its result. It never waits or loops itself; execute alone decides
  // whether a retryable failure leads to another attempt.
  async::Task<LlmAttemptResult> attempt_once(LlmCall call, bool last) const {
    auto request = build_llm_request(call);
    if (!request) co_return llm_retryable(std::move(request).error());
    auto fetching = ai_node::fetch_reply(client_, std::move(*request), std::string(kLlmRequestFailure),
                                         "failed to read LLM API response body:");
    auto reply = co_await std::move(fetching);
    // There is no complete reply to judge, so a failure to send or to read counts as one that may
    // pass.
    if (!reply) co_return llm_retryable(std::move(reply).error());
    co_return llm_judge_reply(call.provider, reply->status, reply->body, last);
  }

  static void emit_retry(const workflow::ExecutionContext& ctx, std::uint32_t attempt, std::uint64_t pause) {
    // Checked first so that the field texts are not formatted when debug events are off.
    if (!observability::enabled(observability::Level::Debug)) return;
    observability::emit(observability::Level::Debug, kLlmEventTarget, "retrying LLM API request",
                        {{"run_id", ctx.run_id.str()},
                         {"node_id", ctx.node_id.str()},
                         {"attempt", fmt::format("{}", attempt)},
                         {"backoff_ms", fmt::format("{}", pause)}});
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> llm_factory() { return llm_factory(default_provider_base_urls()); }

std::unique_ptr<workflow::NodeFactory> llm_factory(ProviderBaseUrls base_urls) {
  // The lambda leaves the raw configuration unnamed, as the node needs only the settings already
  // read from it. read_llm_settings runs here, when a node is made, so the retry values cannot
  // change between executions.
  return ai_node::node_factory(kLlmTypeName, llm_settings(), llm_outputs, std::move(base_urls),
                               [](const ValueMap&, const settings::Values& made, const ProviderBaseUrls& urls) {
                                 return ai_node::guarded_node<LlmNode>(made, read_llm_settings(made), urls);
                               });
}

}  // namespace verided::nodes::ai
