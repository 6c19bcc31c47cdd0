// LlmClientError: the one error of the LLM client. Every fallible operation of the client
// (construction from the environment, chat, embeddings, model listing, composition,
// dispatch, decoding) returns it, and its message is the only text a caller sees, so no
// variant carries a key, a token or a URL query: HTTP errors are URL-masked when shown,
// keys appear by length, refused identifiers by fingerprint.
//
// A plain value that owns its parts; it may move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/http_error.hpp"
#include "pellix/llm/credential_error.hpp"
#include "pellix/llm/model_id.hpp"

namespace verided::pellix::llm {

// The Python exception family a value is raised as.
enum class LlmErrorClass : std::uint8_t {
  LlmError,  // the base of the four below
  LlmApiError,
  LlmAuthError,
  LlmProviderError,
  LlmTimeoutError,
  ValueError,  // the interpreter's own: a governance refusal is a usage error, not a call failure
};

class LlmClientError {
 public:
  // In tag order.
  enum class Kind : std::uint8_t {
    Http,
    ApiError,
    MissingApiKey,
    InvalidRequestApiKey,
    UnsupportedProvider,
    UnsupportedContent,
    Deserialization,
    NoKeysConfigured,
    SsrfBlocked,
    UngovernedEgress,
    NonFiniteSampling,
    RetriesExhausted,
    RequestTimeout,
    PresetMissingModel,
    ModelIdRejected,
    Auth,
    BedrockPreset,
    FromEnv,
    UnsupportedOption,
  };

  static LlmClientError http(http::HttpError error) { return {Kind::Http, std::move(error)}; }
  // `message` must already be scrubbed of credentials.
  static LlmClientError api_error(std::uint16_t status, std::string provider, std::string message);
  static LlmClientError missing_api_key(std::string provider_or_reason) {
    return text(Kind::MissingApiKey, std::move(provider_or_reason));
  }
  static LlmClientError invalid_request_api_key(std::size_t key_length);
  static LlmClientError unsupported_provider(std::string model_or_reason) {
    return text(Kind::UnsupportedProvider, std::move(model_or_reason));
  }
  // The send path's refusal of a model whose provider it cannot tell: the model as the
  // caller spelled it, and why no provider applies.
  static LlmClientError no_provider_for_model(std::string_view model) {
    return unsupported_provider(std::string(model) +
                                " (the passed LlmClient set no explicit provider: no provider_override, no deployment "
                                "claims this model, and the model name matches no known provider prefix)");
  }
  // The send path's refusal of a completion for the embeddings-only provider.
  static LlmClientError embedding_only_provider() {
    return unsupported_provider("HuggingFace is embedding-only; use embed() instead of complete()");
  }
  static LlmClientError unsupported_content(std::string provider, std::string kinds);
  // A request option the provider's wire has no form for, refused before sending.
  static LlmClientError unsupported_option(std::string provider, std::string option);
  static LlmClientError deserialization(std::string complaint) { return text(Kind::Deserialization, std::move(complaint)); }
  static LlmClientError no_keys_configured() { return text(Kind::NoKeysConfigured, {}); }
  static LlmClientError ssrf_blocked(std::string reason) { return text(Kind::SsrfBlocked, std::move(reason)); }
  static LlmClientError ungoverned_egress(std::string refusal) { return text(Kind::UngovernedEgress, std::move(refusal)); }
  static LlmClientError non_finite_sampling(std::string_view field, double value);
  static LlmClientError retries_exhausted(std::uint32_t attempts, std::string last_error);
  static LlmClientError request_timeout(std::uint32_t attempts, double timeout_secs, std::string last_error);
  static LlmClientError preset_missing_model(std::string preset) {
    return text(Kind::PresetMissingModel, std::move(preset));
  }
  static LlmClientError model_id_rejected(ModelIdRejection rejection) {
    return {Kind::ModelIdRejected, std::move(rejection)};
  }
  static LlmClientError auth(CredentialError error) { return {Kind::Auth, std::move(error)}; }
  static LlmClientError bedrock_preset(PresetError error) { return {Kind::BedrockPreset, std::move(error)}; }
  static LlmClientError from_env(FromEnvError error) { return {Kind::FromEnv, std::move(error)}; }

  Kind kind() const { return kind_; }
  // The message of the variant.
  std::string to_string() const;
  // True only for an Http error whose HTTP failure is a time-out.
  bool is_timeout() const;
  LlmErrorClass python_class() const;

  // The fields, for the variants that have them (nullptr / 0 otherwise).
  const http::HttpError* http_error() const { return std::get_if<http::HttpError>(&cause_); }
  const CredentialError* credential_error() const { return std::get_if<CredentialError>(&cause_); }
  std::uint16_t status() const { return status_; }
  std::uint32_t attempts() const { return attempts_; }
  // The main text field: provider, reason, model, complaint, refusal or last error.
  const std::string& detail() const { return text_; }
  // The second text: the ApiError message, the UnsupportedContent kinds, the
  // UnsupportedOption option, the NonFiniteSampling field name.
  const std::string& second_detail() const { return second_; }
  // The NonFiniteSampling value or the RequestTimeout seconds.
  double number() const { return number_; }
  // The InvalidRequestApiKey key length.
  std::size_t length() const { return length_; }
  const ModelIdRejection* model_id_rejection() const { return std::get_if<ModelIdRejection>(&cause_); }
  const PresetError* preset_error() const { return std::get_if<PresetError>(&cause_); }
  const FromEnvError* from_env_error() const { return std::get_if<FromEnvError>(&cause_); }

 private:
  using Cause = std::variant<std::monostate, http::HttpError, ModelIdRejection, CredentialError, PresetError,
                             FromEnvError>;
  LlmClientError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}
  static LlmClientError text(Kind kind, std::string text) {
    LlmClientError e{kind, std::monostate{}};
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  Cause cause_;
  std::string text_;    // provider / reason / model / complaint / refusal / last error
  std::string second_;  // ApiError message, UnsupportedContent kinds, UnsupportedOption option,
                        // NonFiniteSampling field
  std::uint16_t status_ = 0;
  std::uint32_t attempts_ = 0;
  std::size_t length_ = 0;
  double number_ = 0;  // NonFiniteSampling value, RequestTimeout seconds
};

}  // namespace verided::pellix::llm
