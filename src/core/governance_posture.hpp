// The process-wide governance-required posture: an override (forced off, forced on, or
// none) over the environment variable VERIDED_GOVERNANCE_REQUIRED, which is read afresh on
// every resolution while there is no override. Values that cannot be interpreted resolve
// ON (fail-closed) and are reported once per process. Readers that refuse an ungoverned
// egress build their message from `refusal_text()`.
//
// Thread safety: every function may be called from any thread at any time.
#pragma once

#include <string>
#include <string_view>

namespace verided::core::governance_posture {

inline constexpr std::string_view kVariable = "VERIDED_GOVERNANCE_REQUIRED";

// The override first, then the environment variable, then OFF.
bool is_governance_required();

// Forces the posture on or off for the whole process (one atomic exchange).
void set_override(bool required);
// Removes the override, so that the environment decides again.
void clear_override();

// A variable value: white space trimmed, ASCII lower-cased; "" is false, "1"/"true"/
// "yes"/"on" true, "0"/"false"/"no"/"off" false; anything else true, with the
// unrecognised-value warning the first time in the process.
bool parse_flag(std::string_view value);

// Reports, once per site per process, that a caller explicitly opted out of governance
// while the posture is ON. `site` must be a static text (a constructor's name).
void warn_explicit_opt_out(bool opted_out, std::string_view site);

// Writes a warning: a WARN diagnostic event (field `env`) and a "WARNING: " line on
// standard error.
void emit_stderr_warning(std::string_view text);

// The three-line refusal head, ending in one blank; the reader appends its remedies.
std::string refusal_text();

}  // namespace verided::core::governance_posture
