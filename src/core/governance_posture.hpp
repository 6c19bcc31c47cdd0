// The process-wide governance-required posture: an override cell (forced off, forced on
// or unset) over the environment variable VERIDED_GOVERNANCE_REQUIRED, which is read on
// every resolution while the override is unset.
//
// Thread safety: the override is one atomic byte; resolution reads it atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace verided::core::governance_posture {

inline constexpr std::uint8_t kForcedOff = 0;
inline constexpr std::uint8_t kForcedOn = 1;
inline constexpr std::uint8_t kUnset = 255;

// The override first, then the environment variable, then off.
bool is_governance_required();

// Forces the posture on or off for the whole process.
void set_override(bool required);
// Back to the environment variable's resolution.
void clear_override();

// The variable's text: trimmed and lower-cased; "" is off, "1"/"true"/"yes"/"on" on,
// "0"/"false"/"no"/"off" off; anything else is on, with a warning on standard error the
// first time in the process.
bool parse_flag(std::string_view value);

}  // namespace verided::core::governance_posture
