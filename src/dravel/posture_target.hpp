// The posture a caller names for a transition: its five lower-case names, from least to
// most trusted, matched after full lower-casing, and the refusal text for anything else.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vrix/trust_posture.hpp"

namespace verided::dravel {

// "untrusted", "restricted", "supervised", "autonomous" or "full" in any letter case.
std::optional<vrix::TrustLevel> posture_target_level(std::string_view target);

// "invalid trust level: '{target}'; expected one of: ..." with the target as given.
std::string invalid_posture_target(std::string_view target);

}  // namespace verided::dravel
