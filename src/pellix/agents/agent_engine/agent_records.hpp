// The two records every agent of the planning and orchestration layer shares: the
// configuration an agent is built from and the result of one agent run.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/chat_records.hpp"

namespace verided::pellix::agents {

using llm::AgentError;

inline constexpr std::string_view kDefaultModelEnvVar = "DEFAULT_LLM_MODEL";

struct AgentConfig {
  std::optional<double> temperature;
  // The variable that names the model when `model` is absent or empty.
  std::string model_env_var = std::string(kDefaultModelEnvVar);
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<std::string>> tool_names;
  std::optional<std::uint32_t> max_tokens;
  std::uint32_t max_iterations = 10;  // the tool loop treats 0 as 1
  // On: the agent gets a session memory; off: a memory that keeps nothing.
  bool memory_enabled = true;

  // `model` when present and not empty; otherwise the value of the variable named by
  // `model_env_var`. An unset variable, or one whose value is not UTF-8, is the
  // configuration error "model not configured: set {var} in .env or provide config.model".
  // Reads the environment.
  Result<std::string, AgentError> resolve_model() const;

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// A member of a fan-out (an ensemble, a map-reduce) that failed while the run went on
// without it: its place among the members counting from 0, its name and its error's text.
struct MemberFailure {
  std::uint32_t position = 0;
  std::string member;
  std::string error;
  friend bool operator==(const MemberFailure&, const MemberFailure&) = default;
};

// How many members a fan-out asked and how many answers its reduction took, with each
// member that failed; present on a fan-out's result only.
struct MemberTally {
  std::uint32_t asked = 0;
  std::uint32_t answered = 0;
  std::vector<MemberFailure> failed;  // in member order
  friend bool operator==(const MemberTally&, const MemberTally&) = default;
};

struct AgentResult {
  std::string response;
  core::Uuid session_id;  // fresh per run
  std::uint64_t total_tokens = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t duration_ms = 0;  // monotonic, whole milliseconds
  std::uint32_t iterations = 0;
  std::uint32_t tool_calls_made = 0;
  std::vector<std::string> tool_names_invoked;  // of a run that ran the tool loop, in call order
  // Why the answer's last reply ended; "max_iterations" (the length limit) and "continue"
  // (a paused turn) mark a cut answer. A filtered or refused answer is an error instead.
  // A fan-out's answer made from fewer members than it asked is "partial".
  llm::FinishReason finish_reason = llm::FinishReason::Stop;
  std::optional<MemberTally> members;  // a fan-out's result only

  friend bool operator==(const AgentResult&, const AgentResult&) = default;
};

}  // namespace verided::pellix::agents
