// TaodConfig: what one think-act-observe-decide runner is configured with, and its checks.
// A plain value; the runner keeps its own copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::executor {

// A run's wall-clock budget: whole seconds and the nanoseconds beyond them.
struct RunBudget {
  std::uint64_t secs = 120;
  std::uint32_t nanos = 0;

  bool is_zero() const { return secs == 0 && nanos == 0; }
  // secs x 1000 + nanos / 1,000,000, saturating.
  std::uint64_t millis() const;
  // The budget as a duration, saturating at the largest one.
  std::chrono::nanoseconds duration() const;

  static RunBudget from_secs(std::uint64_t secs) { return {secs, 0}; }
  // A negative duration gives zero.
  static RunBudget from_duration(std::chrono::nanoseconds d);
};

struct TaodConfig {
  std::string model;                  // every chat request's model, and the LLM check's target
  std::uint32_t max_iterations = 10;  // most think phases per run
  RunBudget timeout;                  // the whole run, from the start of the loop
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  // The form every request asks the answer in (an agent's output schema), sent beside the
  // tools so the loop's last answer comes in it.
  std::optional<llm::ResponseFormat> response_format;
  std::optional<std::string> api_key;  // a secret: never logged or shown
  std::optional<std::string> base_url;

  // The first failing check, in this order, as a configuration error:
  // "max_iterations must be at least 1", "model must not be empty; read from .env",
  // "timeout must be greater than zero".
  Result<void, llm::AgentError> validate() const;
};

// One system text from two that both belong to a run, the first leading: both joined by a
// blank line ("\n\n"), the one that is set alone, or none; an empty text counts as none,
// so no run opens with blank lines or an empty system message. A recalled memory block
// leads the configured prompt; an agent's own prompt leads the prompt its runner adds.
std::optional<std::string> joined_system_text(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second);

}  // namespace verided::pellix::executor
