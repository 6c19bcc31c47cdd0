/*
 * Converts an observation tier to its text and back. Parsing compares the input with the text the
 * writer gives for each listed tier, so the two directions share one spelling.
 */
#include "vantor/rag_provenance/observation_tier.hpp"

namespace verided::vantor::rag_provenance {

namespace {

// A tier left out of this list could still be written but would not parse.
constexpr ObservationTier kTiers[]{ObservationTier::Observed, ObservationTier::Availability,
                                   ObservationTier::SelfReported};

}  // namespace

std::optional<ObservationTier> parse_observation_tier(std::string_view text) {
  for (ObservationTier tier : kTiers)
    if (observation_tier_text(tier) == text) return tier;
  return std::nullopt;
}

std::string_view observation_tier_text(ObservationTier tier) {
  switch (tier) {
    case ObservationTier::Observed: return "observed";
    case ObservationTier::Availability: return "availability";
    case ObservationTier::SelfReported: return "self-reported";
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

}  // namespace verided::vantor::rag_provenance
