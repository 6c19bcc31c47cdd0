/*
 * Turns a list of texts into embeddings through one HTTP call. The provider's facts name an
 * embedding form, and a table indexed by that form supplies the default model, the function that
 * writes URL and body, whether the key travels as a bearer header, and the reply decoder.
 * Preparation runs without suspending and does all the checks, then the shared retry loop sends
 * the request, and the same form picks the decoder for the reply.
 */
#include "pellix/llm/embed.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "core/ascii.hpp"
#include "core/json/writer.hpp"
#include "core/secure_wipe.hpp"
#include "core/utf8.hpp"
#include "llm/embeddings.hpp"
#include "llm/google.hpp"
#include "llm/ollama.hpp"
#include "netguard/url_guard.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/dispatch.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/model_id.hpp"
#include "pellix/llm/provider_facts.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm {
namespace {

namespace wire = ::verided::llm;

// The request as composed, with the form its reply is read in.
struct EmbedCall {
  ComposedRequest request;
  // Kept beside the request because the reply can only be decoded by the row that composed it.
  EmbedForm form;
};

Result<EmbedForm, LlmClientError> form_of(LlmProvider provider, const EmbedOptions& options) {
  const EmbedForm form = provider_facts(provider).embed;
  if (form == EmbedForm::None) {
    return std::unexpected(
        LlmClientError::unsupported_provider(std::string(to_string(provider)) + " does not support embeddings"));
  }
  // This form puts the model in the URL path and has no usable default, so its default in the
  // table is not reached through prepare_embed.
  if (form == EmbedForm::FeatureExtraction && !options.model) {
    return std::unexpected(LlmClientError::unsupported_provider("HuggingFace embedding requires a model name"));
  }
  return form;
}


// Picks the request's own key over the client's. A bad request key is an error and does not fall
// back to the client's key.
Result<std::string, LlmClientError> embed_key(const LlmClient& client, const EmbedOptions& options) {
  if (!options.api_key) {
    auto key = client.api_key_for(options.provider);
    if (!key) return std::unexpected(std::move(key.error()));
    return std::string(*key);
  }
  // Trimming serves only this test, so "   " is refused as missing; an accepted key is returned
  // exactly as given.
  if (core::utf8::trim_white_space(*options.api_key).empty()) {
    return std::unexpected(LlmClientError::missing_api_key("embed api_key is empty or whitespace-only"));
  }
  if (!is_printable_key(*options.api_key)) {
    // Reports the key's length only, so that the key itself stays out of the error text.
    return std::unexpected(LlmClientError::invalid_request_api_key(options.api_key->size()));
  }
  return *options.api_key;
}

// Only a URL named by the request goes through the endpoint check here; the client's configured
// base is used as it is.
Result<std::string, LlmClientError> embed_base_url(const LlmClient& client, const EmbedOptions& options) {
  if (!options.base_url) return client.base_url_for(options.provider);
  if (std::optional<std::string> refusal = netguard::url_guard::check_endpoint(*options.base_url)) {
    return std::unexpected(LlmClientError::ssrf_blocked(std::move(*refusal)));
  }
  return *options.base_url;
}

core::json::Json openai_body(const std::string& model, const std::vector<std::string>& texts,
                             const EmbedOptions& options) {
  core::json::Json::Array input;
  for (const auto& text : texts) input.emplace_back(text);
  core::json::JsonObject body{{"input", std::move(input)}, {"model", model}};
  // Optional fields are left out of the body when unset, not sent as null.
  if (options.dimensions) body.insert("dimensions", static_cast<std::int64_t>(*options.dimensions));
  if (options.user) body.insert("user", *options.user);
  return body;
}

// One embedding form's URL and body; the key, when the form sends it as a bearer token,
// is added by compose_embed.
struct EmbedInputs {
  // The members are references, so this must not outlive the compose call it is built for.
  const std::string& model;
  const std::string& key;
  const std::string& base;
  const std::vector<std::string>& texts;
  const EmbedOptions& options;
};

void openai_embed(ComposedRequest& request, const EmbedInputs& in) {
  request.url = in.base + "/embeddings";
  request.body = core::json::to_text(openai_body(in.model, in.texts, in.options));
}

// Puts the key in the query string, which is why this form's row has bearer set to false.
void google_embed(ComposedRequest& request, const EmbedInputs& in) {
  const auto [name, value] = wire::google::api_key_param(in.key);
  // Encoding the value keeps characters such as & or + in a key from being read as query syntax.
  // The model is inserted unencoded and relies on the check in prepare_embed.
  request.url = in.base + "/models/" + in.model + ":batchEmbedContents?" + name + "=" +
                url::percent_encode(value, url::EncodeSet::Component);
  request.body = core::json::to_text(wire::google::build_embed_request(in.model, in.texts, in.options.dimensions));
}

void ollama_embed(ComposedRequest& request, const EmbedInputs& in) {
  // Starts from the server root, since the embed endpoint is appended as /api/embed and not below
  // the configured base path.
  request.url = std::string(wire::ollama::server_root(in.base)) + "/api/embed";
  request.body = core::json::to_text(wire::ollama::embed_request_body(in.model, in.texts));
}

// The model appears only in the path; the body holds just the texts, and the dimensions and user
// options are not sent.
void feature_extraction_embed(ComposedRequest& request, const EmbedInputs& in) {
  request.url = in.base + "/pipeline/feature-extraction/" + in.model;
  request.body = core::json::to_text(wire::huggingface::embedding_request_body(in.texts));
}

// Together with no_embed, gives the form without embeddings callable entries, so the table has no
// null function pointers. form_of turns that form away before either is needed.
Result<Embeddings, wire::WireError> no_embeddings(std::string_view) { return Embeddings{}; }

void no_embed(ComposedRequest&, const EmbedInputs&) {}

struct EmbedFormRow {
  std::string_view default_model;
  void (*compose)(ComposedRequest& request, const EmbedInputs& in);
  bool bearer;  // Google's batch form carries the key in the query alone
  Result<Embeddings, wire::WireError> (*decode)(std::string_view body);
};

// Indexed by EmbedForm.
const std::array<EmbedFormRow, 5> kEmbedForms = {{
    {"text-embedding-3-small", no_embed, false, no_embeddings},
    {"text-embedding-3-small", openai_embed, true, wire::openai::parse_embeddings_response},
    {"text-embedding-004", google_embed, false, wire::google::parse_embed_response},
    {"nomic-embed-text", ollama_embed, true, wire::ollama::parse_embed_response},
    {"text-embedding-3-small", feature_extraction_embed, true, wire::huggingface::parse_embedding_response},
}};

// Unchecked indexing: a new form needs a row at the matching position and a larger array size.
const EmbedFormRow& form_row(EmbedForm form) { return kEmbedForms[static_cast<std::size_t>(form)]; }

std::string default_model(EmbedForm form) { return std::string(form_row(form).default_model); }

EmbedCall compose_embed(EmbedForm form, const std::string& model, const std::string& key, const std::string& base,
                        const std::vector<std::string>& texts, const EmbedOptions& options) {
  EmbedCall call{{}, form};
  const EmbedFormRow& row = form_row(form);
  row.compose(call.request, EmbedInputs{model, key, base, texts, options});
  // An empty key sends no authorization header at all instead of a bare "Bearer ".
  if (row.bearer && !key.empty()) call.request.headers.add("authorization", "Bearer " + key);
  return call;
}

Result<Embeddings, LlmClientError> decode_embeddings(EmbedForm form, std::string_view body) {
  Result<Embeddings, wire::WireError> decoded = form_row(form).decode(body);
  // Folds the decoders' wire errors into the client's deserialization error, keeping the message.
  if (!decoded) return std::unexpected(LlmClientError::deserialization(decoded.error().message()));
  return std::move(*decoded);
}

// Every check before the first byte, in order: gate, key, base URL, provider, model id.
Result<EmbedCall, LlmClientError> prepare_embed(const LlmClient& client, const std::vector<std::string>& texts,
                                                const EmbedOptions& options) {
  // The gate is asked here so that a refused call stops before a key is read; the send loop asks
  // again on every attempt.
  if (std::optional<std::string> refusal = client.http().check_egress()) {
    return std::unexpected(LlmClientError::ungoverned_egress(std::move(*refusal)));
  }
  auto key = embed_key(client, options);
  if (!key) return std::unexpected(std::move(key.error()));
  auto base = embed_base_url(client, options);
  if (!base) return std::unexpected(std::move(base.error()));
  // Checked after the key and base URL, so a provider without embeddings can still report a key
  // error first.
  auto form = form_of(options.provider, options);
  if (!form) return std::unexpected(std::move(form.error()));
  const std::string model = options.model.value_or(default_model(*form));
  // These two forms place the model id in the URL path, where a stray slash or question mark would
  // change the endpoint. The other forms carry it inside JSON, where the writer escapes it.
  if (*form == EmbedForm::GoogleBatch || *form == EmbedForm::FeatureExtraction) {
    if (auto checked = validate_model_id(model); !checked) {
      return std::unexpected(LlmClientError::model_id_rejected(std::move(checked.error())));
    }
  }
  EmbedCall call = compose_embed(*form, model, *key, *base, texts, options);
  // Has to follow composition, which reads the key by reference. It clears this local copy only;
  // the composed request still carries what it needs.
  core::secure_wipe(*key);
  return call;
}

}  // namespace

// Resolves a provider name or alias regardless of ASCII case, so "HF" and "huggingface" give the
// same provider. Nothing is trimmed, and a match does not promise embedding support, which form_of
// decides later.
std::optional<LlmProvider> embedding_provider_named(std::string_view name) {
  struct Alias {
    std::string_view name;
    LlmProvider provider;
  };
  static constexpr Alias kAliases[]{
      {"openai", LlmProvider::OpenAI},   {"anthropic", LlmProvider::Anthropic},
      {"google", LlmProvider::Google},   {"gemini", LlmProvider::Google},
      {"mistral", LlmProvider::Mistral}, {"cohere", LlmProvider::Cohere},
      {"ollama", LlmProvider::Ollama},   {"huggingface", LlmProvider::HuggingFace},
      {"hf", LlmProvider::HuggingFace},  {"perplexity", LlmProvider::Perplexity},
      {"docker", LlmProvider::Docker},   {"deepseek", LlmProvider::DeepSeek},
  };
  std::string lowered(name);
  for (char& c : lowered) c = core::ascii_lower(c);
  for (const Alias& alias : kAliases)
    if (alias.name == lowered) return alias.provider;
  return std::nullopt;
}

// Owns the client through the shared pointer, and the texts and options by value, so all of them
// outlive the suspension during the send.
async::Task<Result<Embeddings, LlmClientError>> embed(std::shared_ptr<const LlmClient> client,
                                                      std::vector<std::string> texts, EmbedOptions options) {
  auto call = prepare_embed(*client, texts, options);
  if (!call) co_return std::unexpected(std::move(call.error()));
  // Must follow the same choice as embed_base_url, request first and client second, so that the
  // HTTP client is picked for the base the composed URL was built on.
  const std::string base = options.base_url.value_or(client->base_url_for(options.provider));
  const RetrySettings settings{client->max_retries(), client->retry_base_delay(), client->timeout()};
  // Goes out as a provider road with a default request id, so no deployment credential strategy
  // runs and the key is whatever composition placed in the header or query.
  auto reply = co_await send_with_retries(client->http_for(options.provider, base), settings,
                                          std::move(call->request), ProviderRoad{options.provider, {}});
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return decode_embeddings(call->form, reply->response.body);
}

}  // namespace verided::pellix::llm
