// The governance-required switch: one process-wide yes/no posture that LLM-backed
// components consult before sending a request to a model without governance attached.
// The answer comes from a process-wide override when one is set, else from the
// environment variable VERIDED_GOVERNANCE_REQUIRED, read afresh on every call; a value
// that cannot be read or is not recognised turns the posture ON and is reported once.
//
// The egress switch VERIDED_EGRESS_REFUSE_PRIVATE is read by the same rules and fails
// closed the same way, with once-only warnings of its own.
//
// Every function is thread-safe and may be called from any thread at any time.
#pragma once

#include <string_view>

namespace verided::governance::posture {

inline constexpr std::string_view kGovernanceRequiredEnv = "VERIDED_GOVERNANCE_REQUIRED";
inline constexpr std::string_view kEgressRefusePrivateEnv = "VERIDED_EGRESS_REFUSE_PRIVATE";

// The first part of a reader's refusal; the reader appends its own remedies directly
// after the trailing space.
inline constexpr std::string_view kRefusalText =
    "A bare un-governed real-egress client was constructed while the "
    "VERIDED_GOVERNANCE_REQUIRED\n"
    "posture is active \u2014 a direct model call must not bypass governance unless "
    "explicitly\n"
    "allowed. ";

// The current posture: the override when set, else the environment variable (unset or
// blank: OFF; not UTF-8: ON, warned once; otherwise `parse_flag`).
bool is_governance_required();

// Forces the posture ON (true) or OFF (false) until cleared or rewritten. Writing false
// is not a reset: it masks the environment variable.
void set_override(bool required);

// Lets the environment decide again.
void clear_override();

// Interprets one value of VERIDED_GOVERNANCE_REQUIRED: trimmed of Unicode white space,
// ASCII letters lower-cased; "" gives false silently, "1"/"true"/"yes"/"on" true,
// "0"/"false"/"no"/"off" false, anything else true with a once-per-process warning.
bool parse_flag(std::string_view value);

// Reports, once per site per process, that a caller explicitly opted out of governance
// while the posture is ON. Nothing is written or recorded when `opted_out` is false or
// the posture is OFF.
void warn_explicit_opt_out(bool opted_out, std::string_view site);

// The sink of every warning about VERIDED_GOVERNANCE_REQUIRED: one WARN event (target
// "verided_core::governance_posture", field `env`) and one "WARNING: " line on standard
// error.
void emit_stderr_warning(std::string_view text);

// Whether the node library refuses private egress targets, from
// VERIDED_EGRESS_REFUSE_PRIVATE read afresh: unset or blank gives false; a value that is
// not UTF-8 or not recognised gives true, each kind warned once per process.
bool egress_refuse_private();

// Interprets one value of VERIDED_EGRESS_REFUSE_PRIVATE by the rules of `parse_flag`,
// with the egress switch's own warning.
bool parse_egress_flag(std::string_view value);

}  // namespace verided::governance::posture
