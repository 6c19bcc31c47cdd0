// The designer: decides for one subtask whether it gets an agent of its own (spawn) or runs
// inline, and for a spawn supplies the agent: a registered agent offering one of the
// subtask's capabilities when there is one, otherwise a design asked of the model through
// one structured request.
//
// Stateless between calls and read-only: one designer may serve concurrent calls. It must
// outlive every call it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/planning/decomposer.hpp"
#include "pellix/agents/planning/designed_agent_spec.hpp"
#include "pellix/agents/planning/subtask.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::pellix::agents {

// The thresholds of the spawn-or-inline decision.
struct SpawnPolicyConfig {
  double complexity_threshold = 0.5;
  std::size_t tool_count_threshold = 3;
  double min_budget_pct = 0.10;
  friend bool operator==(const SpawnPolicyConfig&, const SpawnPolicyConfig&) = default;
};

// A registered agent the designer may reuse: its name and its whole capability list.
struct RegisteredAgent {
  std::string name;
  std::vector<std::string> capabilities;
  friend bool operator==(const RegisteredAgent&, const RegisteredAgent&) = default;
};

// The known agents as the designer asks them: the first agent, in registry order, offering
// `capability` byte for byte, or none. Called from concurrent designs; it must not change
// what it answers. (The plan monitor answers from its capability registry's exact match.)
using CapabilityLookup = std::function<std::optional<RegisteredAgent>(std::string_view capability)>;

enum class SpawnDecision : std::uint8_t { Spawn, Inline };

// "spawn" or "inline".
std::string_view spawn_decision_name(SpawnDecision decision);

// The spec is present exactly when the decision is Spawn.
struct DesignResult {
  SpawnDecision decision = SpawnDecision::Inline;
  std::optional<DesignedAgentSpec> spec;
  friend bool operator==(const DesignResult&, const DesignResult&) = default;
};

class Designer {
 public:
  static constexpr std::string_view kSystemPrompt =
      "You are an agent design engine. Given a task description, design an agent specification with appropriate "
      "name, description, capabilities, and tool list. Keep the design minimal -- only include what's needed for the "
      "specific task.";

  // No lookup: no agent is known.
  Designer(CapabilityLookup known_agents, executor::structured_llm::GovernedClient client, SpawnPolicyConfig policy = {},
           std::uint32_t max_retries = kPlanningMaxRetries)
      : known_agents_(std::move(known_agents)),
        client_(std::move(client)),
        policy_(policy),
        max_retries_(max_retries) {}

  // The request a model design sends for the subtask.
  executor::structured_llm::StructuredRequest request(const Subtask& subtask) const;

  // `budget_remaining_pct` is the fraction of the run budget still available. Only a model
  // design can fail: its request's errors pass unchanged (never a fall-back to inline).
  async::Task<Result<DesignResult, executor::OrchestrationError>> design(Subtask subtask,
                                                                         double budget_remaining_pct) const;

 private:
  // The known agent offering the first of the subtask's capabilities that any agent offers.
  std::optional<RegisteredAgent> first_match(const Subtask& subtask) const;
  // Whether the thresholds and the budget allow a spawn at all.
  bool spawn_allowed(double budget_remaining_pct) const;

  CapabilityLookup known_agents_;
  executor::structured_llm::GovernedClient client_;
  SpawnPolicyConfig policy_;
  std::uint32_t max_retries_;
};

}  // namespace verided::pellix::agents
