#include "pellix/llm/client_error.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "redact/url_mask.hpp"

namespace verided::pellix::llm {

LlmClientError LlmClientError::api_error(std::uint16_t status, std::string provider, std::string message) {
  LlmClientError e = text(Kind::ApiError, std::move(provider));
  e.status_ = status;
  e.second_ = std::move(message);
  return e;
}

LlmClientError LlmClientError::invalid_request_api_key(std::size_t key_length) {
  LlmClientError e = text(Kind::InvalidRequestApiKey, {});
  e.length_ = key_length;
  return e;
}

LlmClientError LlmClientError::unsupported_content(std::string provider, std::string kinds) {
  LlmClientError e = text(Kind::UnsupportedContent, std::move(provider));
  e.second_ = std::move(kinds);
  return e;
}

LlmClientError LlmClientError::unsupported_option(std::string provider, std::string option) {
  LlmClientError e = text(Kind::UnsupportedOption, std::move(provider));
  e.second_ = std::move(option);
  return e;
}

LlmClientError LlmClientError::non_finite_sampling(std::string_view field, double value) {
  LlmClientError e = text(Kind::NonFiniteSampling, {});
  e.second_ = std::string(field);
  e.number_ = value;
  return e;
}

LlmClientError LlmClientError::retries_exhausted(std::uint32_t attempts, std::string last_error) {
  LlmClientError e = text(Kind::RetriesExhausted, std::move(last_error));
  e.attempts_ = attempts;
  return e;
}

LlmClientError LlmClientError::request_timeout(std::uint32_t attempts, double timeout_secs, std::string last_error) {
  LlmClientError e = text(Kind::RequestTimeout, std::move(last_error));
  e.attempts_ = attempts;
  e.number_ = timeout_secs;
  return e;
}

std::string LlmClientError::to_string() const {
  switch (kind_) {
    case Kind::Http:
      return "HTTP error: " + redact::url_mask::mask_urls_in_text(std::get<http::HttpError>(cause_).to_string());
    case Kind::ApiError: return fmt::format("API error from {}: {} - {}", text_, status_, second_);
    case Kind::MissingApiKey: return "missing API key for provider: " + text_;
    case Kind::InvalidRequestApiKey:
      return fmt::format("per-request api_key contains a control character or non-ASCII byte (len={})", length_);
    case Kind::UnsupportedProvider: return "unsupported provider for model: " + text_;
    case Kind::UnsupportedContent:
      return fmt::format("provider {} cannot send {} content; the request was not sent", text_, second_);
    case Kind::Deserialization: return "deserialization error: " + text_;
    case Kind::NoKeysConfigured:
      return "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY";
    case Kind::SsrfBlocked: return "SSRF blocked: " + text_;
    case Kind::UngovernedEgress: return text_;
    case Kind::NonFiniteSampling:
      return fmt::format("sampling field '{}' must be finite, got {}", second_, core::text_forms::float_display(number_));
    case Kind::RetriesExhausted: return fmt::format("retries exhausted after {} attempts: {}", attempts_, text_);
    case Kind::RequestTimeout:
      return fmt::format(
          "request timed out after {} attempt(s); each attempt was capped at this client's per-request "
          "timeout of {}s. This is a LOCAL deadline enforced by the Verided LLM client, NOT a network "
          "failure: raise it with LlmClient(timeout_secs=...), and set max_retries to bound the attempts. Last transport error: {}",
          attempts_, core::text_forms::float_display(number_), text_);
    case Kind::PresetMissingModel:
      return fmt::format("deployment preset '{}' requires a model id but none was set", text_);
    case Kind::ModelIdRejected:
      return "model id rejected before URL path splice: " + std::get<ModelIdRejection>(cause_).to_string();
    case Kind::Auth: return "auth error: " + std::get<CredentialError>(cause_).to_string();
    case Kind::BedrockPreset: return "bedrock preset error: " + std::get<PresetError>(cause_).to_string();
    case Kind::FromEnv: return "from_env error: " + std::get<FromEnvError>(cause_).to_string();
    case Kind::UnsupportedOption:
      return fmt::format("provider {} cannot honour {}: its wire has no form for it; the request was not sent", text_,
                         second_);
  }
  return {};
}

bool LlmClientError::is_timeout() const {
  const auto* error = http_error();
  return error && error->is_timeout();
}

LlmErrorClass LlmClientError::python_class() const {
  switch (kind_) {
    case Kind::ApiError: return LlmErrorClass::LlmApiError;
    case Kind::MissingApiKey:
    case Kind::NoKeysConfigured: return LlmErrorClass::LlmAuthError;
    case Kind::UnsupportedProvider: return LlmErrorClass::LlmProviderError;
    case Kind::RetriesExhausted:
    case Kind::RequestTimeout: return LlmErrorClass::LlmTimeoutError;
    case Kind::Http: return is_timeout() ? LlmErrorClass::LlmTimeoutError : LlmErrorClass::LlmError;
    case Kind::UngovernedEgress: return LlmErrorClass::ValueError;
    default: return LlmErrorClass::LlmError;
  }
}

}  // namespace verided::pellix::llm
