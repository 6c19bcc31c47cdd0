/*
 * Maps the three planning enumerations to their fixed names and writes those names as JSON
 * strings.
 */
#include "pellix/agents/records/planning_enums.hpp"

#include "core/json/writer.hpp"

namespace verided::pellix::agents {

// The value is used directly as an array index, here and in the two overloads below, so it must be
// a declared enumerator; EscalationAction::Abandon, value 3, gives "ABANDON".
std::string_view enum_name(DelegationPriority value) {
  return kDelegationPriorityNames[static_cast<std::size_t>(value)];
}
std::string_view enum_name(EscalationSeverity value) {
  return kEscalationSeverityNames[static_cast<std::size_t>(value)];
}
std::string_view enum_name(EscalationAction value) { return kEscalationActionNames[static_cast<std::size_t>(value)]; }

void write_json(std::string& out, DelegationPriority value) { core::json::write_string(out, enum_name(value)); }
void write_json(std::string& out, EscalationSeverity value) { core::json::write_string(out, enum_name(value)); }
void write_json(std::string& out, EscalationAction value) { core::json::write_string(out, enum_name(value)); }

}  // namespace verided::pellix::agents
