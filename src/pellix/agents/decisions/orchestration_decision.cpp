/*
 * Renders decision records and enumeration values as text. Decisions are dispatched on the
 * variant's active alternative, while the enumerations index constant tables by their numeric
 * value, so each table has to keep the declaration order of its enumeration.
 */
#include "pellix/agents/decisions/orchestration_decision.hpp"

#include <fmt/format.h>

#include <array>

#include "core/overloaded.hpp"

namespace verided::pellix::agents {

std::string to_string(const OrchestrationDecision& decision) {
  return std::visit(
      core::Overloaded{
          [](const Decomposition& d) {
            return fmt::format("Decomposition: split objective into {} subtasks", d.subtask_count);
          },
          [](const Design& d) {
            // With is_novel false and the description "parse CSV" this gives: Design: matched
            // agent-spec for "parse CSV".
            return fmt::format("Design: {} agent-spec for \"{}\"", d.is_novel ? "novel" : "matched",
                               d.subtask_description);
          },
          [](const Recomposition& d) {
            return fmt::format("Recomposition: chose {} strategy ({} actions)", d.strategy,
                               d.action_count);
          },
          [](const ContextInjection& d) {
            return fmt::format("ContextInjection: {} selected {} keys", d.method,
                               d.selected_key_count);
          },
          [](const Escalation& d) { return fmt::format("Escalation: action={}", d.action); },
      },
      decision);
}

// Assistant has the value 2 and so picks "assistant". The index is unchecked, so the role must be
// a declared one. The returned view refers to a string literal and stays valid for the whole
// program.
std::string_view to_string(TurnRole role) {
  static constexpr std::array<std::string_view, 4> kNames = {"system", "user", "assistant", "tool"};
  return kNames[static_cast<std::size_t>(role)];
}

std::string_view to_string(CascadeTrigger trigger) {
  static constexpr std::array<std::string_view, 5> kTexts = {
      "trust_revocation", "envelope_violation", "parent_termination", "dereliction_critical",
      "manual_override"};
  return kTexts[static_cast<std::size_t>(trigger)];
}

// Shares its indexing with the display texts above, so a new trigger needs an entry at the same
// position in both tables: value 3 gives "DerelictionCritical" here and "dereliction_critical"
// there.
std::string_view variant_name(CascadeTrigger trigger) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "TrustRevocation", "EnvelopeViolation", "ParentTermination", "DerelictionCritical",
      "ManualOverride"};
  return kNames[static_cast<std::size_t>(trigger)];
}

}  // namespace verided::pellix::agents
