#include "support/llm_provider_fake.hpp"

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace verided::testing {

namespace {

using core::json::Json;
using core::json::JsonObject;

ServerReply json_reply(int status, std::string body) {
  return ServerReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// How many texts an embeddings request carries: one for a string `input`, the array's
// length for an array; none when the body is not of that form.
std::size_t fake_embedding_input_count(const std::string& body) {
  auto parsed = core::json::parse(body);
  const Json* input = parsed && parsed->is_object() ? parsed->find("input") : nullptr;
  if (input == nullptr) return 0;
  if (input->is_string()) return 1;
  return input->is_array() ? input->as_array().size() : 0;
}

}  // namespace

LlmWireFamily llm_wire_family(std::string_view target) {
  if (target.ends_with("/chat/completions")) return LlmWireFamily::OpenAiChat;
  if (target.ends_with("/messages")) return LlmWireFamily::AnthropicMessages;
  if (target.ends_with(":generateContent")) return LlmWireFamily::GoogleGenerateContent;
  if (target.ends_with("/embeddings")) return LlmWireFamily::Embeddings;
  if (target.ends_with(":embedContent")) return LlmWireFamily::GoogleEmbedContent;
  return LlmWireFamily::Unknown;
}

LlmProviderFake::LlmProviderFake(std::string expected_key)
    : expected_key_(std::move(expected_key)), server_([this](const ServerRequest& r) { return answer(r); }) {}

std::string LlmProviderFake::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", server_.port(), path);
}

void LlmProviderFake::script(std::vector<ServerReply> replies) {
  std::lock_guard lock(mutex_);
  for (auto& r : replies) script_.push_back(std::move(r));
}

void LlmProviderFake::set_reply_text(std::string text) {
  std::lock_guard lock(mutex_);
  reply_text_ = std::move(text);
}

std::vector<ServerRequest> LlmProviderFake::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

ServerReply LlmProviderFake::status_reply(int status, std::string json_body) {
  return json_reply(status, std::move(json_body));
}

ServerReply LlmProviderFake::text_reply(int status, std::string body, std::string content_type) {
  return ServerReply{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

ServerReply LlmProviderFake::redirect_reply(std::string location, int status) {
  return ServerReply{status, {{"Location", std::move(location)}}, ""};
}

std::string LlmProviderFake::openai_success(std::string_view content, int prompt_tokens, int completion_tokens) {
  Json message(JsonObject{{"content", Json(content)}, {"role", Json("assistant")}});
  Json choice(JsonObject{{"finish_reason", Json("stop")}, {"index", Json(0)}, {"message", std::move(message)}});
  Json usage(JsonObject{{"completion_tokens", Json(completion_tokens)},
                        {"prompt_tokens", Json(prompt_tokens)},
                        {"total_tokens", Json(prompt_tokens + completion_tokens)}});
  return Json(JsonObject{{"choices", Json(Json::Array{std::move(choice)})}, {"usage", std::move(usage)}}).dump();
}

std::string LlmProviderFake::anthropic_success(std::string_view content, int input_tokens, int output_tokens) {
  Json block(JsonObject{{"text", Json(content)}, {"type", Json("text")}});
  Json usage(JsonObject{{"input_tokens", Json(input_tokens)}, {"output_tokens", Json(output_tokens)}});
  return Json(JsonObject{{"content", Json(Json::Array{std::move(block)})},
                         {"stop_reason", Json("end_turn")},
                         {"usage", std::move(usage)}})
      .dump();
}

std::string LlmProviderFake::google_success(std::string_view content, int prompt_tokens, int candidate_tokens) {
  Json part(JsonObject{{"text", Json(content)}});
  Json candidate(JsonObject{{"content", Json(JsonObject{{"parts", Json(Json::Array{std::move(part)})},
                                                        {"role", Json("model")}})},
                            {"finishReason", Json("STOP")}});
  Json usage(JsonObject{{"candidatesTokenCount", Json(candidate_tokens)},
                        {"promptTokenCount", Json(prompt_tokens)},
                        {"totalTokenCount", Json(prompt_tokens + candidate_tokens)}});
  return Json(JsonObject{{"candidates", Json(Json::Array{std::move(candidate)})}, {"usageMetadata", std::move(usage)}})
      .dump();
}

std::string LlmProviderFake::embeddings_success(const std::vector<std::vector<double>>& vectors, int prompt_tokens) {
  Json::Array data;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    Json::Array numbers(vectors[i].begin(), vectors[i].end());
    data.emplace_back(JsonObject{{"embedding", Json(std::move(numbers))},
                                 {"index", Json(static_cast<std::int64_t>(i))},
                                 {"object", Json("embedding")}});
  }
  Json usage(JsonObject{{"prompt_tokens", Json(prompt_tokens)}, {"total_tokens", Json(prompt_tokens)}});
  return Json(JsonObject{{"data", Json(std::move(data))}, {"object", Json("list")}, {"usage", std::move(usage)}})
      .dump();
}

std::vector<double> LlmProviderFake::embedding_for(std::size_t index) {
  return {static_cast<double>(index + 1), 0.5, -2.0};
}

bool LlmProviderFake::carries_key(LlmWireFamily family, const ServerRequest& request) const {
  switch (family) {
    case LlmWireFamily::OpenAiChat:
    case LlmWireFamily::Embeddings: return request.header("authorization") == "Bearer " + expected_key_;
    case LlmWireFamily::AnthropicMessages:
      return request.header("x-api-key") == expected_key_ && request.header("anthropic-version") == "2023-06-01";
    case LlmWireFamily::GoogleGenerateContent:
    case LlmWireFamily::GoogleEmbedContent: return request.header("x-goog-api-key") == expected_key_;
    case LlmWireFamily::Unknown: return false;
  }
  return false;
}

ServerReply LlmProviderFake::answer(const ServerRequest& request) {
  std::lock_guard lock(mutex_);
  seen_.push_back(request);
  if (!script_.empty()) {
    ServerReply next = std::move(script_.front());
    script_.pop_front();
    return next;
  }
  const LlmWireFamily family = llm_wire_family(request.target);
  if (request.method != "POST" || family == LlmWireFamily::Unknown)
    return json_reply(404, R"({"error":{"message":"no such endpoint"}})");
  if (!carries_key(family, request)) return json_reply(401, R"({"error":{"message":"invalid api key"}})");
  switch (family) {
    case LlmWireFamily::OpenAiChat: return json_reply(200, openai_success(reply_text_, 7, 3));
    case LlmWireFamily::AnthropicMessages: return json_reply(200, anthropic_success(reply_text_, 7, 3));
    case LlmWireFamily::Embeddings:
    case LlmWireFamily::GoogleEmbedContent: {
      std::vector<std::vector<double>> vectors;
      const std::size_t count = fake_embedding_input_count(request.body);
      for (std::size_t i = 0; i < count; ++i) vectors.push_back(embedding_for(i));
      return json_reply(200, embeddings_success(vectors, static_cast<int>(2 * count)));
    }
    default: return json_reply(200, google_success(reply_text_, 7, 3));
  }
}

}  // namespace verided::testing
