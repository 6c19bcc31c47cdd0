// AgentError: the one error of the agent framework. The agent loop, the tool executor,
// memory, checkpoints, manifests and the bindings return it; an LLM client failure is
// converted into it where the agent layer awaits the client. Its message is part of the
// interface (Python exception texts, tool results the model reads, logs), so every inner
// error is rendered to text when it is converted and no variant keeps a reference to it.
//
// A plain value; it may move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/error.hpp"
#include "llm/chat_records.hpp"
#include "pellix/llm/client_error.hpp"

namespace verided::pellix::llm {

class AgentError {
 public:
  // In tag order.
  enum class Kind : std::uint8_t {
    LlmApi,
    ProviderDetection,
    ApiKeyNotSet,
    Configuration,
    ToolNotFound,
    ToolExecution,
    MaxIterations,
    Serialization,
    Memory,
    SignatureMismatch,
    Stream,
    Network,
    LlmTimeout,
    RateLimited,
    TaodTimeout,
    CircuitBreakerOpen,
    HookBlocked,
    Other,
  };

  static AgentError llm_api(std::string provider, std::string message, std::uint16_t status);
  static AgentError provider_detection(std::string model) {
    return text(Kind::ProviderDetection, std::move(model));
  }
  // The client's own refusal to route a model (its whole message, which says why), kept
  // under the same kind so callers that branch on it still do.
  static AgentError provider_refused(std::string client_message) {
    AgentError e = text(Kind::ProviderDetection, std::move(client_message));
    e.client_reason_ = true;
    return e;
  }
  static AgentError api_key_not_set(std::string provider) {
    return text(Kind::ApiKeyNotSet, std::move(provider));
  }
  static AgentError configuration(std::string message) {
    return text(Kind::Configuration, std::move(message));
  }
  static AgentError tool_not_found(std::string tool) {
    return text(Kind::ToolNotFound, std::move(tool));
  }
  static AgentError tool_execution(std::string message) {
    return text(Kind::ToolExecution, std::move(message));
  }
  static AgentError max_iterations(std::uint32_t limit);
  static AgentError serialization(std::string message) {
    return text(Kind::Serialization, std::move(message));
  }
  static AgentError memory(std::string message) { return text(Kind::Memory, std::move(message)); }
  static AgentError signature_mismatch(std::string message) {
    return text(Kind::SignatureMismatch, std::move(message));
  }
  static AgentError stream(std::string message) { return text(Kind::Stream, std::move(message)); }
  static AgentError network(std::string message) { return text(Kind::Network, std::move(message)); }
  static AgentError llm_timeout(std::string last_error, double timeout_secs,
                                std::uint32_t attempts);
  static AgentError rate_limited(std::optional<std::uint64_t> retry_after_secs,
                                 std::string provider);
  static AgentError taod_timeout(std::uint64_t elapsed_ms, std::uint64_t limit_ms);
  static AgentError circuit_breaker_open(std::optional<std::uint64_t> retry_after_ms,
                                         std::string agent);
  // `reason` holds the loop's opaque code and the effect's target only; the classified audit
  // detail never goes here.
  static AgentError hook_blocked(std::string reason) {
    return text(Kind::HookBlocked, std::move(reason));
  }
  static AgentError other(std::string message) { return text(Kind::Other, std::move(message)); }
  // A reply that holds no answer (`is_no_answer` of its finish reason): withheld by the
  // provider, refused by the model (its refusal text quoted), failed, or ended by a word the
  // reader does not know (the word named).
  static AgentError no_answer(const ::verided::llm::LlmResponse& reply);

  // The conversion at the boundary between the LLM client and the agent layer. Only the
  // transport error is URL-masked (after rendering); the client's own message prefixes are
  // dropped, since this error's display adds its own.
  static AgentError from_llm_error(LlmClientError error);
  // A JSON reader failure as a Serialization error: the reader's message with its position
  // suffix when it has a position.
  static AgentError from_json_error(core::json::Error error);

  Kind kind() const { return kind_; }
  // The main text: message, model, provider (ApiKeyNotSet), tool name, reason, agent
  // (CircuitBreakerOpen), last error (LlmTimeout); for LlmApi the message.
  const std::string& message() const { return text_; }
  // LlmApi and RateLimited.
  const std::string& provider() const { return provider_; }
  std::uint16_t status() const { return status_; }
  // MaxIterations limit, LlmTimeout attempts.
  std::uint64_t count() const { return first_; }
  double timeout_secs() const { return seconds_; }
  // RateLimited seconds, CircuitBreakerOpen milliseconds.
  std::optional<std::uint64_t> retry_after() const { return retry_after_; }
  // TaodTimeout.
  std::uint64_t elapsed_ms() const { return first_; }
  std::uint64_t limit_ms() const { return second_; }

  std::string to_string() const;
  friend bool operator==(const AgentError&, const AgentError&) = default;

 private:
  explicit AgentError(Kind kind) : kind_(kind) {}
  static AgentError text(Kind kind, std::string text) {
    AgentError e{kind};
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  std::string text_;
  std::string provider_;
  std::uint16_t status_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  double seconds_ = 0;
  std::optional<std::uint64_t> retry_after_;
  bool client_reason_ = false;  // ProviderDetection: `text_` is the client's whole message
};

}  // namespace verided::pellix::llm
