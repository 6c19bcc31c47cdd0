/*
 * Decides whether a subtask runs inline or gets an agent, and finds or designs that agent. design
 * looks up a registered agent first, then applies the budget and policy limits, which can send
 * even a matched subtask inline. A match that passes them is returned without a request; failing a
 * match, the subtask must exceed a complexity or capability limit before the model is asked.
 */
#include "pellix/agents/planning/designer.hpp"

#include <cmath>

#include "core/text_forms.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"

namespace verided::pellix::agents {

namespace structured_llm = executor::structured_llm;
using executor::OrchestrationError;

namespace {

// NaN fails both comparisons and so counts as out of range.
bool within_unit_range(double x) { return x >= 0.0 && x <= 1.0; }

DesignResult inline_design() { return {SpawnDecision::Inline, std::nullopt}; }

// A registered agent reused for the subtask: its name and whole capability list, the
// subtask's description, no tools and no prompt.
DesignedAgentSpec reused_spec(RegisteredAgent agent, const Subtask& subtask) {
  DesignedAgentSpec spec;
  spec.name = std::move(agent.name);
  spec.description = subtask.description;
  spec.capabilities = std::move(agent.capabilities);
  spec.is_novel = false;
  return spec;
}

}  // namespace

std::string_view spawn_decision_name(SpawnDecision decision) {
  return decision == SpawnDecision::Spawn ? "spawn" : "inline";
}

std::optional<RegisteredAgent> Designer::first_match(const Subtask& subtask) const {
  if (!known_agents_) return std::nullopt;
  for (const std::string& wanted : subtask.capabilities) {
    // The order of the subtask's capabilities decides: an agent offering the first one wins over
    // an agent offering only later ones.
    if (auto agent = known_agents_(wanted)) return agent;
  }
  return std::nullopt;
}

bool Designer::spawn_allowed(double budget_remaining_pct) const {
  // A non-finite budget or a policy value outside 0 to 1 rules out spawning. The minimum itself is
  // enough: with 0.10 required, 0.10 left passes and 0.09 does not.
  if (!std::isfinite(budget_remaining_pct) || !within_unit_range(policy_.complexity_threshold)) return false;
  return within_unit_range(policy_.min_budget_pct) && !(policy_.min_budget_pct > budget_remaining_pct);
}

structured_llm::StructuredRequest Designer::request(const Subtask& subtask) const {
  structured_llm::StructuredRequest r;
  r.prompt = "Design an agent for this task:\n\nDescription: ";
  r.prompt += subtask.description;
  r.prompt += "\nRequired capabilities: ";
  r.prompt += core::text_forms::string_list_debug(subtask.capabilities);
  r.prompt += "\nComplexity: ";
  r.prompt += core::text_forms::float_display(subtask.complexity);
  r.system_prompt = std::string(kSystemPrompt);
  r.response_schema = design_schema();
  r.max_retries = max_retries_;
  return r;
}

async::Task<Result<DesignResult, OrchestrationError>> Designer::design(Subtask subtask,
                                                                       double budget_remaining_pct) const {
  std::optional<RegisteredAgent> matched = first_match(subtask);
  if (!spawn_allowed(budget_remaining_pct)) co_return inline_design();
  if (matched) co_return DesignResult{SpawnDecision::Spawn, reused_spec(std::move(*matched), subtask)};
  // Both limits are strict: under the default policy, complexity 0.5 with 3 capabilities stays
  // inline, while complexity 0.6 or a fourth capability asks for a design.
  const bool wants_agent = subtask.complexity > policy_.complexity_threshold ||
                           subtask.capabilities.size() > policy_.tool_count_threshold;
  if (!wants_agent) co_return inline_design();

  auto asking = structured_llm::chat_structured<DesignedAgentSpec>(client_, request(subtask));
  auto designed = co_await std::move(asking);
  if (!designed) co_return unexpected(std::move(designed.error()));
  // The reply may carry its own is_novel, or none, which reads as false; setting it here marks
  // each model design as new whatever the model wrote.
  designed->is_novel = true;
  co_return DesignResult{SpawnDecision::Spawn, std::move(*designed)};
}

}  // namespace verided::pellix::agents
