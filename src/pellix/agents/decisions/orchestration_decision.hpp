// The planning layer's decision records and the display texts of its small enumerations:
// OrchestrationDecision (the five kinds of LLM-driven orchestration choice with the one-line
// text a reasoning trace keeps), TurnRole (who spoke a conversation turn) and CascadeTrigger
// (why a cascade of terminations started). Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace verided::pellix::agents {

struct Decomposition {
  std::size_t subtask_count = 0;
  friend bool operator==(const Decomposition&, const Decomposition&) = default;
};
struct Design {
  std::string subtask_description;
  bool is_novel = false;
  friend bool operator==(const Design&, const Design&) = default;
};
struct Recomposition {
  std::string strategy;
  std::size_t action_count = 0;
  friend bool operator==(const Recomposition&, const Recomposition&) = default;
};
struct ContextInjection {
  std::string method;
  std::size_t selected_key_count = 0;
  friend bool operator==(const ContextInjection&, const ContextInjection&) = default;
};
struct Escalation {
  std::string action;
  friend bool operator==(const Escalation&, const Escalation&) = default;
};

// In declaration order.
using OrchestrationDecision =
    std::variant<Decomposition, Design, Recomposition, ContextInjection, Escalation>;

// "Decomposition: split objective into 3 subtasks", "Design: novel agent-spec for \"parse CSV\"",
// "Recomposition: chose Replace strategy (2 actions)", "ContextInjection: Semantic selected 4
// keys", "Escalation: action=Retry". Texts go in unchanged; counts never take a singular form.
std::string to_string(const OrchestrationDecision& decision);

enum class TurnRole : std::uint8_t { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view to_string(TurnRole role);

enum class CascadeTrigger : std::uint8_t {
  TrustRevocation,
  EnvelopeViolation,
  ParentTermination,
  DerelictionCritical,
  ManualOverride,
};

// The display text: "trust_revocation", ..., "dereliction_critical", "manual_override".
std::string_view to_string(CascadeTrigger trigger);
// The variant's name, which the monitor's events and the Python representations carry:
// "TrustRevocation", ..., "DerelictionCritical", "ManualOverride".
std::string_view variant_name(CascadeTrigger trigger);

}  // namespace verided::pellix::agents
