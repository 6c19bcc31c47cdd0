// The text names of trust-protocol enumerations: what messages embed and the Python classes
// show, which for several enumerations differ from their JSON names (Capability "llm_call"
// beside JSON "LlmCall", the pseudo-agent posture "pseudo" beside "pseudo_agent").
#pragma once

#include <string>
#include <string_view>

#include "vrix/gradient.hpp"
#include "vrix/reasoning.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

std::string_view text_name(TrustLevel level);         // "Untrusted" ... "Full"
std::string_view text_name(Capability capability);    // "llm_call" ... "trust_management"
std::string_view text_name(Posture posture);          // "pseudo", "supervised", ...
std::string_view text_name(ConfidentialityLevel level);  // "public" ... "top_secret"
std::string_view text_name(DimensionName name);       // "financial" ... "communication"
// "Financial", "Operational", "Temporal", "DataAccess", "Communication": the dimension as
// refusals of a widened delegation name it.
std::string_view message_name(DimensionName name);

// Capability::as_str: the text name as an owned string.
inline std::string as_str(Capability capability) { return std::string(text_name(capability)); }

}  // namespace verided::vrix
