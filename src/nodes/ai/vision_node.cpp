// VisionNode: one question about one image put to an OpenAI, Anthropic or Google vision
// model in one request, answered with the model's text, the model name and the token
// usage. The provider is an input (OpenAI by default), never guessed from the model name.
// Nothing is retried.
//
// The image travels as a link when its text begins "http://" or "https://", otherwise as
// base64 PNG data, neither decoded nor checked. Google is always sent the text as
// `inlineData` data, a link included: that endpoint is given no link form here, so a link
// reaches it as if it were base64 and the provider judges it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "llm/codec_table.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_egress.hpp"
#include "redact/url_mask.hpp"

namespace verided::nodes::ai {

namespace vision {

bool is_url(std::string_view image) { return image.starts_with("http://") || image.starts_with("https://"); }

}  // namespace vision

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kVisionTypeName = "VisionNode";
constexpr std::string_view kVisionModelEnv = "VISION_MODEL";
constexpr std::int64_t kVisionDefaultMaxTokens = 1024;
constexpr std::chrono::milliseconds kVisionTimeout{120'000};
constexpr std::string_view kVisionMediaType = "image/png";

// In the order of the provider's words.
constexpr LlmProvider kVisionProviderOfWord[] = {LlmProvider::OpenAI, LlmProvider::Anthropic, LlmProvider::Google};

const workflow::NodeSettings& vision_settings() {
  using workflow::SettingKind;
  static const workflow::NodeSettings declared = ai_node::declared_settings(
      {
          {.key = "image", .kind = SettingKind::Text, .description = "Image as base64 string or URL", .required = true},
          {.key = "prompt",
           .kind = SettingKind::Text,
           .description = "Text prompt for the vision model",
           .required = true},
          {.key = "model", .kind = SettingKind::Text, .description = "Model name (env: VISION_MODEL)"},
          {.key = "provider",
           .kind = SettingKind::Word,
           .description = "Provider: openai, anthropic, google",
           .default_value = Value("openai"),
           .words = {"openai", "anthropic", "google"}},
          // A negative token budget or one of another kind is refused, never sent on nor
          // replaced by the default.
          {.key = "max_tokens",
           .kind = SettingKind::Count,
           .description = "Maximum response tokens (default: 1024)",
           .default_value = Value(kVisionDefaultMaxTokens)},
      },
      kVisionTimeout);
  return declared;
}

std::vector<workflow::ParamDef> vision_outputs(Describe describe) {
  return builtin::make_params({{"response", K::String, false, std::nullopt, "LLM text response"},
                               {"model", K::String, false, std::nullopt, "Model name used"},
                               {"usage", K::Object, false, std::nullopt, "Token usage statistics"}},
                              describe);
}

Result<ValueMap, NodeError> vision_failure(std::string message) {
  return std::unexpected(NodeError::execution_failed(std::move(message)));
}

// Everything one execution sends. The key lives only here, for the length of the execution.
struct VisionCall {
  LlmProvider provider;
  std::string model;
  std::string api_key;
  std::string base_url;
  std::string image;
  std::string prompt;
  std::int64_t max_tokens;
};

Json vision_text_part(const std::string& prompt) { return Json(JsonObject{{"type", Json("text")}, {"text", Json(prompt)}}); }

Json vision_openai_image_part(const std::string& image) {
  const std::string url =
      vision::is_url(image) ? image : fmt::format("data:{};base64,{}", kVisionMediaType, image);
  return Json(JsonObject{{"type", Json("image_url")}, {"image_url", Json(JsonObject{{"url", Json(url)}})}});
}

Json vision_anthropic_image_part(const std::string& image) {
  Json source = vision::is_url(image)
                    ? Json(JsonObject{{"type", Json("url")}, {"url", Json(image)}})
                    : Json(JsonObject{{"type", Json("base64")},
                                      {"media_type", Json(kVisionMediaType)},
                                      {"data", Json(image)}});
  return Json(JsonObject{{"type", Json("image")}, {"source", std::move(source)}});
}

// One user message whose content is the given parts, in that order.
Json vision_chat_body(const VisionCall& call, Json first, Json second) {
  Json message(JsonObject{{"role", Json("user")}, {"content", Json(Json::Array{std::move(first), std::move(second)})}});
  return Json(JsonObject{{"model", Json(call.model)},
                         {"max_tokens", Json(call.max_tokens)},
                         {"messages", Json(Json::Array{std::move(message)})}});
}

Json vision_google_body(const VisionCall& call) {
  Json inline_data(JsonObject{{"mimeType", Json(kVisionMediaType)}, {"data", Json(call.image)}});
  Json parts(Json::Array{Json(JsonObject{{"text", Json(call.prompt)}}),
                         Json(JsonObject{{"inlineData", std::move(inline_data)}})});
  return Json(JsonObject{{"contents", Json(Json::Array{Json(JsonObject{{"parts", std::move(parts)}})})},
                         {"generationConfig", Json(JsonObject{{"maxOutputTokens", Json(call.max_tokens)}})}});
}

Json vision_body(const VisionCall& call) {
  switch (call.provider) {
    case LlmProvider::Anthropic:
      return vision_chat_body(call, vision_anthropic_image_part(call.image), vision_text_part(call.prompt));
    case LlmProvider::Google: return vision_google_body(call);
    default: return vision_chat_body(call, vision_text_part(call.prompt), vision_openai_image_part(call.image));
  }
}

// The target and headers are the wire's. The Google key is checked before anything is
// sent; a bearer or x-api-key value that cannot be a header value is left for the client
// to refuse, which fails the sending.
Result<http::Request, NodeError> build_vision_request(const VisionCall& call) {
  if (call.provider == LlmProvider::Google) {
    if (auto key = ai_node::google_key_header(call.api_key); !key) return std::unexpected(std::move(key).error());
  }
  llm::PlainEndpoint endpoint =
      llm::codec(chat_wire(call.provider)).plain_endpoint(call.base_url, call.model, call.api_key);
  http::Headers headers;
  for (auto& [name, value] : endpoint.headers) headers.set(name, std::move(value));
  return ai_node::post_request(endpoint.target, std::move(headers), "application/json",
                               core::json::to_text(vision_body(call)), "Vision API request failed:");
}

// The reply text at the provider's path; empty when a step is missing or the end is not
// a string.
std::string vision_reply_text(LlmProvider provider, const Json& reply) {
  const std::string* text = ai_node::chat_reply_text(provider, reply);
  return text != nullptr ? *text : std::string();
}

const Json* vision_member(const Json* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

Value vision_usage(LlmProvider provider, const Json& reply) {
  std::string_view holder = "usage";
  std::string_view prompt = "prompt_tokens";
  std::string_view completion = "completion_tokens";
  if (provider == LlmProvider::Anthropic) {
    prompt = "input_tokens";
    completion = "output_tokens";
  } else if (provider == LlmProvider::Google) {
    holder = "usageMetadata";
    prompt = "promptTokenCount";
    completion = "candidatesTokenCount";
  }
  const Json* usage = vision_member(&reply, holder);
  return Value(ValueMap{{"prompt_tokens", usage_count(vision_member(usage, prompt))},
                        {"completion_tokens", usage_count(vision_member(usage, completion))}});
}

// The body is parsed whatever the status, so an error page that is not JSON fails as
// unparseable rather than with its status.
Result<ValueMap, NodeError> vision_judge_reply(const VisionCall& call, int status, const std::string& body) {
  auto parsed = core::json::parse(body);
  if (!parsed)
    return vision_failure(redact::url_mask::mask_urls_in_text(
        fmt::format("Failed to parse vision API response: {}", parsed.error().to_string())));
  if (status < 200 || status > 299)
    return vision_failure(fmt::format("Vision API returned {}: {}", ai_node::status_text(status), parsed->dump()));
  // The reply's ending is judged as on every road: a refused or filtered reply is no answer.
  if (auto judged = ai_node::judge_reply_ending(call.provider, *parsed); !judged)
    return std::unexpected(std::move(judged).error());
  ValueMap outputs;
  outputs.insert("response", Value::from_str(vision_reply_text(call.provider, *parsed)));
  outputs.insert("model", Value::from_str(call.model));
  outputs.insert("usage", vision_usage(call.provider, *parsed));
  return outputs;
}

class VisionNode final : public ai_node::ClientNode<std::optional<bool>> {
 public:
  VisionNode(std::optional<bool> ungoverned, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kVisionTypeName, vision_settings(), vision_outputs, std::move(ungoverned),
                   std::move(client), std::move(base_urls)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    auto call = prepare_call(inputs);
    inputs = ValueMap();
    if (!call) co_return std::unexpected(std::move(call).error());
    auto request = build_vision_request(*call);
    call->api_key.clear();
    if (!request) co_return std::unexpected(std::move(request).error());
    http::HttpClient client = client_;
    auto opening = client.open(std::move(*request));
    auto stream = co_await std::move(opening);
    if (!stream)
      co_return vision_failure(redact::url_mask::mask_urls_in_text(
          fmt::format("Vision API request failed: {}", node_egress::client_error_chain_text(stream.error()))));
    auto reading = stream->read_to_end();
    auto body = co_await std::move(reading);
    if (!body)
      co_return vision_failure(redact::url_mask::mask_urls_in_text(
          fmt::format("Failed to parse vision API response: {}", node_egress::client_error_chain_text(body.error()))));
    co_return vision_judge_reply(*call, stream->status(), core::utf8::replace_invalid(*body));
  }

 private:
  // The gate, the inputs' kinds, then model, provider and key.
  Result<VisionCall, NodeError> prepare_call(const ValueMap& inputs) const {
    VERIDED_TRY(now, gated_inputs(s_, inputs));
    auto model = ai_node::resolve_model(*now, kVisionModelEnv);
    if (!model) return std::unexpected(std::move(model).error());
    const LlmProvider provider = kVisionProviderOfWord[now->word("provider")];
    auto key = ai_node::resolve_api_key(provider);
    if (!key) return std::unexpected(std::move(key).error());
    return VisionCall{provider,
                      std::move(*model),
                      std::move(*key),
                      ai_node::provider_base_url(base_urls_, provider),
                      now->text("image").str(),
                      now->text("prompt").str(),
                      static_cast<std::int64_t>(now->count("max_tokens"))};
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> vision_factory() { return vision_factory(default_provider_base_urls()); }

std::unique_ptr<workflow::NodeFactory> vision_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kVisionTypeName, vision_settings(), vision_outputs, std::move(base_urls),
                               ai_node::make_ungoverned_node<VisionNode>);
}

}  // namespace verided::nodes::ai
