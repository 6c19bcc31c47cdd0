/*
 * Builds agent errors, converts client and JSON reader failures into them, and renders the
 * message. Payloads go into a few shared fields whose meaning depends on the kind, so a factory
 * and its case in to_string must agree on what each field holds. from_llm_error selects a factory
 * by the client's kind, passing the bare detail where to_string adds the wording and the client's
 * full message elsewhere. Rendering uses only what was stored at construction.
 */
#include "pellix/llm/agent_error.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "redact/url_mask.hpp"

namespace verided::pellix::llm {

AgentError AgentError::llm_api(std::string provider, std::string message, std::uint16_t status) {
  // The message goes through text() into text_, which is what message() returns; the provider has
  // a field of its own.
  AgentError e = text(Kind::LlmApi, std::move(message));
  e.provider_ = std::move(provider);
  e.status_ = status;
  return e;
}

AgentError AgentError::max_iterations(std::uint32_t limit) {
  AgentError e{Kind::MaxIterations};
  e.first_ = limit;
  return e;
}

AgentError AgentError::llm_timeout(std::string last_error, double timeout_secs,
                                   std::uint32_t attempts) {
  // text_ holds the last transport error and first_ the attempts, so count() returns attempts for
  // this kind but the limit for MaxIterations.
  AgentError e = text(Kind::LlmTimeout, std::move(last_error));
  e.seconds_ = timeout_secs;
  e.first_ = attempts;
  return e;
}

AgentError AgentError::rate_limited(std::optional<std::uint64_t> retry_after_secs,
                                    std::string provider) {
  AgentError e{Kind::RateLimited};
  // The provider goes into provider_ and not text_, so message() is empty for a rate limit.
  e.provider_ = std::move(provider);
  e.retry_after_ = retry_after_secs;
  return e;
}

AgentError AgentError::taod_timeout(std::uint64_t elapsed_ms, std::uint64_t limit_ms) {
  AgentError e{Kind::TaodTimeout};
  // Both values have the same type, so swapping them would compile; elapsed goes first, the limit
  // second.
  e.first_ = elapsed_ms;
  e.second_ = limit_ms;
  return e;
}

AgentError AgentError::circuit_breaker_open(std::optional<std::uint64_t> retry_after_ms,
                                            std::string agent) {
  AgentError e = text(Kind::CircuitBreakerOpen, std::move(agent));
  // Milliseconds here, while rate_limited stores seconds in the same field. A caller of
  // retry_after() must look at kind() to know the unit.
  e.retry_after_ = retry_after_ms;
  return e;
}

// Accessors such as http_error() and preset_error() are dereferenced without a test, so each may
// be used only under the kind that carries its value.
AgentError AgentError::from_llm_error(LlmClientError error) {
  using K = LlmClientError::Kind;
  switch (error.kind()) {
    case K::Http:
      return network(redact::url_mask::mask_urls_in_text(error.http_error()->to_string()));
    // For this kind detail() is the provider and second_detail() the message, matching the order
    // of the llm_api parameters.
    case K::ApiError: return llm_api(error.detail(), error.second_detail(), error.status());
    case K::MissingApiKey: return api_key_not_set(error.detail());
    // Passes the full client message, because provider_refused marks it to be shown as it stands,
    // with nothing added in front.
    case K::UnsupportedProvider: return provider_refused(error.to_string());
    // Only the detail is passed: "bad token" is later shown as "serialization error: bad token".
    // The full client message could bring a second prefix.
    case K::Deserialization: return serialization(error.detail());
    case K::SsrfBlocked: return configuration(error.detail());
    case K::UngovernedEgress: return other(error.detail());
    case K::RequestTimeout: return llm_timeout(error.detail(), error.number(), error.attempts());
    case K::ModelIdRejected: return configuration(error.model_id_rejection()->to_string());
    case K::Auth: return configuration(error.credential_error()->to_string());
    case K::BedrockPreset: return configuration(error.preset_error()->to_string());
    case K::FromEnv: return configuration(error.from_env_error()->to_string());
    case K::RetriesExhausted: return network(error.to_string());
    // These carry no prefix of the client's: their whole message is the configuration text.
    case K::InvalidRequestApiKey:
    case K::UnsupportedContent:
    case K::UnsupportedOption:
    case K::NoKeysConfigured:
    case K::NonFiniteSampling:
    case K::PresetMissingModel: return configuration(error.to_string());
  }
  // Reached only by a kind that no case names; its message is still kept, under Other.
  return other(error.to_string());
}

AgentError AgentError::no_answer(const ::verided::llm::LlmResponse& reply) {
  // Stored as Other, which to_string shows without a prefix, so the generated sentence reaches the
  // reader unchanged.
  return other(::verided::llm::no_answer_text(reply.finish_reason, reply.refusal, reply.finish_word));
}

AgentError AgentError::from_json_error(core::json::Error error) {
  return serialization(error.to_string());
}

std::string AgentError::to_string() const {
  switch (kind_) {
    case Kind::LlmApi:
      return fmt::format("LLM API error from {}: {} {}", provider_, status_, text_);
    case Kind::ProviderDetection:
      // One kind, two meanings of text_. provider_detection("foo-1") stores a model name that
      // needs the sentence below around it, while provider_refused stores a finished sentence.
      if (client_reason_) return text_;
      return fmt::format("LLM provider detection failed for model '{}': unknown prefix", text_);
    case Kind::ApiKeyNotSet: return "API key not set: " + text_;
    case Kind::Configuration: return "configuration error: " + text_;
    case Kind::ToolNotFound: return "tool not found: " + text_;
    case Kind::ToolExecution: return "tool execution error: " + text_;
    case Kind::MaxIterations: return fmt::format("max iterations reached: {}", first_);
    case Kind::Serialization: return "serialization error: " + text_;
    case Kind::Memory: return "memory error: " + text_;
    case Kind::SignatureMismatch: return "signature mismatch: " + text_;
    case Kind::Stream: return "stream error: " + text_;
    case Kind::Network: return "network error: " + text_;
    case Kind::LlmTimeout:
      // The pieces are joined into one literal with nothing between them, so each must carry its
      // own trailing space. The arguments fill the placeholders in order: attempts, seconds, last
      // error.
      return fmt::format(
          "LLM request timed out after {} attempt(s), each capped at the client-side per-request "
          "timeout of "
          "{}s. This is a LOCAL deadline, NOT a network failure: raise it with "
          "LlmClient(timeout_secs=...). Note this is SEPARATE from the TAOD loop timeout "
          "(TaodConfig.timeout_secs), which does not bound a single HTTP request. Last transport "
          "error: {}",
          first_, core::text_forms::float_display(seconds_), text_);
    case Kind::RateLimited:
      // Tests for presence, not for a nonzero value, so a wait of 0 is still shown as "(retry
      // after 0s)".
      if (retry_after_)
        return fmt::format("rate limited by {} (retry after {}s)", provider_, *retry_after_);
      return "rate limited by " + provider_;
    case Kind::TaodTimeout:
      return fmt::format("TAOD loop timed out after {}ms (limit: {}ms)", first_, second_);
    case Kind::CircuitBreakerOpen:
      // A stored 1500 is shown as "retry after 1500ms"; without a value the clause is dropped and
      // the agent name still appears.
      if (retry_after_)
        return fmt::format("circuit breaker tripped for agent '{}', retry after {}ms", text_,
                           *retry_after_);
      return fmt::format("circuit breaker tripped for agent '{}'", text_);
    case Kind::HookBlocked: return "hook blocked execution: " + text_;
    case Kind::Other: return text_;
  }
  return text_;
}

}  // namespace verided::pellix::llm
