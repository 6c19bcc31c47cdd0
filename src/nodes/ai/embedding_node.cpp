// EmbeddingNode: one request to the provider's embedding endpoint carrying every text,
// one vector read back per item of the reply, returned with the first vector's length,
// the model name and the token usage. Nothing is retried.
//
// Every provider gets the same {"input", "model"} body and is read through the reply's
// `data` array; only the Google URL and key header differ. An endpoint that answers in
// another shape (Google's own embedContent reply among them) refuses the request or
// lacks `data`, and the execution fails with the matching text rather than guessing.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/json/writer.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/builtin_node.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using core::json::JsonObject;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kEmbeddingTypeName = "EmbeddingNode";
constexpr std::string_view kEmbeddingModelEnv = "EMBEDDING_MODEL";
constexpr std::chrono::milliseconds kEmbeddingDefaultTimeout{60'000};
constexpr std::string_view kEmbeddingApi = "embedding API";
constexpr std::string_view kEmbeddingRequestFailure = "embedding API request failed:";

const workflow::NodeSettings& embedding_settings() {
  using workflow::SettingKind;
  static const workflow::NodeSettings declared = ai_node::declared_settings(
      {
          {.key = "text", .kind = SettingKind::Text, .description = "Single text to embed"},
          {.key = "texts", .kind = SettingKind::Texts, .description = "Multiple texts to embed"},
          {.key = "model",
           .kind = SettingKind::Text,
           .description = "Embedding model name (falls back to EMBEDDING_MODEL env var)"},
      },
      kEmbeddingDefaultTimeout);
  return declared;
}

std::vector<workflow::ParamDef> embedding_outputs(Describe describe) {
  return builtin::make_params(
      {{"embedding", workflow::ParamType::array_of(K::Float), false, std::nullopt,
        "Embedding vector for single text input"},
       {"embeddings", workflow::ParamType::array_of(K::Any), false, std::nullopt,
        "Array of embedding vectors for batch input"},
       {"dimensions", K::Integer, false, std::nullopt, "Dimensionality of the embeddings"},
       {"model", K::String, false, std::nullopt, "Model name used"},
       {"usage", K::Object, false, std::nullopt, "Token usage statistics"}},
      describe);
}

// The `texts` when it holds any (empty ones kept), else a non-empty `text`, else nothing to
// embed. An element that is no text is refused by the declaration: dropped, every embedding
// after it would answer the text before it.
Result<std::vector<std::string>, NodeError> embedding_collect_texts(const settings::Values& now) {
  std::vector<std::string> texts = now.texts_or_none("texts");
  if (!texts.empty()) return texts;
  if (now.has("text") && !now.text("text").empty()) return std::vector<std::string>{now.text("text").str()};
  return std::unexpected(NodeError::missing_input("text or texts"));
}

// {"input", "model"}: one text as a string, several as an array.
std::string embedding_request_body(const std::string& model, const std::vector<std::string>& texts) {
  Json input;
  if (texts.size() == 1) {
    input = Json(texts.front());
  } else {
    Json::Array items;
    items.reserve(texts.size());
    for (const std::string& text : texts) items.emplace_back(text);
    input = Json(std::move(items));
  }
  return core::json::to_text(Json(JsonObject{{"input", std::move(input)}, {"model", Json(model)}}));
}

// Everything one execution sends. The key lives only here, for the length of the execution.
struct EmbeddingCall {
  ai_node::Target target;
  std::vector<std::string> texts;
};

// The Google key is checked before anything is sent; a bearer value that cannot be a
// header value is left for the client to refuse, which fails the sending.
Result<http::Request, NodeError> build_embedding_request(const EmbeddingCall& call) {
  std::string endpoint;
  http::Headers headers;
  if (call.target.provider == LlmProvider::Google) {
    auto key = ai_node::google_key_header(call.target.api_key);
    if (!key) return std::unexpected(std::move(key).error());
    endpoint = ai_node::google_model_url(call.target.base_url, call.target.model, "embedContent");
    headers.set("x-goog-api-key", std::move(*key));
  } else {
    endpoint = fmt::format("{}/embeddings", call.target.base_url);
    headers.set("authorization", "Bearer " + call.target.api_key);
  }
  return ai_node::post_request(endpoint, std::move(headers), "application/json",
                               embedding_request_body(call.target.model, call.texts), kEmbeddingRequestFailure);
}

// One vector per item of `data`, numbers only, in the order given.
Result<core::Array, NodeError> embedding_read_vectors(const Json::Array& data) {
  core::Array vectors;
  vectors.reserve(data.size());
  for (const Json& item : data) {
    const JsonObject* object = item.if_object();
    const Json* embedding = object && !object->empty() ? object->find("embedding") : nullptr;
    if (embedding == nullptr || !embedding->is_array())
      return std::unexpected(NodeError::execution_failed("embedding response item missing 'embedding' array"));
    core::Array vector;
    vector.reserve(embedding->as_array().size());
    for (const Json& number : embedding->as_array())
      if (number.is_number()) vector.emplace_back(number.as_number());
    vectors.emplace_back(std::move(vector));
  }
  return vectors;
}

// The reply read as JSON and mapped into the outputs; the status is judged first.
Result<ValueMap, NodeError> embedding_judge_reply(const std::string& model, int status, const std::string& body) {
  if (status < 200 || status > 299) return std::unexpected(ai_node::error_status_failure(kEmbeddingApi, status, body));
  auto parsed = core::json::parse(body);
  if (!parsed) return std::unexpected(ai_node::invalid_json_failure(kEmbeddingApi, parsed.error().to_string()));
  const Json* data = parsed->is_object() ? parsed->find("data") : nullptr;
  if (data == nullptr || !data->is_array())
    return std::unexpected(
        NodeError::execution_failed(fmt::format("embedding response missing 'data' array: {}", parsed->dump())));
  auto vectors = embedding_read_vectors(data->as_array());
  if (!vectors) return std::unexpected(std::move(vectors).error());
  const Json* usage = parsed->find("usage");
  const NodeTokenUsage counts = usage ? NodeTokenUsage::from_usage_json(*usage) : NodeTokenUsage{};
  ValueMap outputs;
  std::int64_t dimensions = 0;
  if (!vectors->empty()) {
    dimensions = static_cast<std::int64_t>(vectors->front().as_array().size());
    outputs.insert("embedding", vectors->front());
  }
  outputs.insert("embeddings", std::move(*vectors));
  outputs.insert("dimensions", dimensions);
  outputs.insert("model", Value::from_str(model));
  outputs.insert("usage", counts.to_value());
  return outputs;
}

class EmbeddingNode final : public ai_node::ClientNode<std::optional<bool>> {
 public:
  EmbeddingNode(std::optional<bool> ungoverned, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kEmbeddingTypeName, embedding_settings(), embedding_outputs, ungoverned,
                   std::move(client), std::move(base_urls)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    auto call = prepare_call(inputs);
    inputs = ValueMap();
    if (!call) co_return std::unexpected(std::move(call).error());
    auto request = build_embedding_request(*call);
    if (!request) co_return std::unexpected(std::move(request).error());
    auto fetching = ai_node::fetch_reply(client_, std::move(*request), std::string(kEmbeddingRequestFailure),
                                         "failed to read embedding API response:");
    auto reply = co_await std::move(fetching);
    if (!reply) co_return std::unexpected(std::move(reply).error());
    co_return embedding_judge_reply(call->target.model, reply->status, reply->body);
  }

 private:
  // Gate and the inputs' kinds, then model, provider, key and URL come before the texts are
  // examined.
  Result<EmbeddingCall, NodeError> prepare_call(const ValueMap& inputs) const {
    VERIDED_TRY(now, gated_inputs(s_, inputs));
    auto target = ai_node::resolve_target(*now, kEmbeddingModelEnv, base_urls_);
    if (!target) return std::unexpected(std::move(target).error());
    auto texts = embedding_collect_texts(*now);
    if (!texts) return std::unexpected(std::move(texts).error());
    return EmbeddingCall{std::move(*target), std::move(*texts)};
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> embedding_factory() { return embedding_factory(default_provider_base_urls()); }

std::unique_ptr<workflow::NodeFactory> embedding_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kEmbeddingTypeName, embedding_settings(), embedding_outputs, std::move(base_urls),
                               ai_node::make_ungoverned_node<EmbeddingNode>);
}

}  // namespace verided::nodes::ai
