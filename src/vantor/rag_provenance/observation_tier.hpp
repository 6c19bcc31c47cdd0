// The observation tier of an activation event: how the activation was known. Read verbatim
// and fail-closed: exactly "observed", "availability" or "self-reported" (byte for byte, no
// trimming or case folding); any other text is no tier, never a default one. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace verided::vantor::rag_provenance {

enum class ObservationTier : unsigned char { Observed, Availability, SelfReported };

std::optional<ObservationTier> parse_observation_tier(std::string_view text);
// "observed", "availability" or "self-reported".
std::string_view observation_tier_text(ObservationTier tier);

}  // namespace verided::vantor::rag_provenance
