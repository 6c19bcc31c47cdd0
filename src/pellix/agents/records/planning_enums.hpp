// The small enumerations of the planning layer's protocol messages, with their fixed JSON
// names (declaration order = value order = the order the unknown-name refusal lists them):
// a delegation's priority, an escalation's severity and its recommended action. They are
// read as unit variants (the name, or {"name":null}), matched exactly, and written as names.
//
// The priority and the severity share three names but not the second ("normal" only for a
// delegation, "medium" only for an escalation); the escalation action shares only "RETRY"
// with the recomposition strategy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace verided::pellix::agents {

enum class DelegationPriority : std::uint8_t { Low, Normal, High, Critical };
inline constexpr std::array<std::string_view, 4> kDelegationPriorityNames = {"low", "normal", "high", "critical"};

enum class EscalationSeverity : std::uint8_t { Low, Medium, High, Critical };
inline constexpr std::array<std::string_view, 4> kEscalationSeverityNames = {"low", "medium", "high", "critical"};

enum class EscalationAction : std::uint8_t { Retry, Recompose, EscalateFurther, Abandon };
inline constexpr std::array<std::string_view, 4> kEscalationActionNames = {"RETRY", "RECOMPOSE", "ESCALATE_FURTHER",
                                                                           "ABANDON"};

std::string_view enum_name(DelegationPriority value);
std::string_view enum_name(EscalationSeverity value);
std::string_view enum_name(EscalationAction value);

void write_json(std::string& out, DelegationPriority value);
void write_json(std::string& out, EscalationSeverity value);
void write_json(std::string& out, EscalationAction value);

}  // namespace verided::pellix::agents

namespace verided::core::json {

template <>
struct EnumNames<pellix::agents::DelegationPriority> {
  static constexpr auto kNames = pellix::agents::kDelegationPriorityNames;
};
template <>
struct EnumNames<pellix::agents::EscalationSeverity> {
  static constexpr auto kNames = pellix::agents::kEscalationSeverityNames;
};
template <>
struct EnumNames<pellix::agents::EscalationAction> {
  static constexpr auto kNames = pellix::agents::kEscalationActionNames;
};

}  // namespace verided::core::json
