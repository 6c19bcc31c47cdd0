// Combining the dimensions of two envelopes so that the result bounds an agent by both:
// allow-lists intersected (two non-empty lists that share nothing are refused, since an
// empty list reads as no restriction), deny and approval lists united, limits lowered,
// permissions joined with AND. The first side's list order is kept. Pure; any thread.
#pragma once

#include <optional>

#include "core/result.hpp"
#include "vrix/dimensions.hpp"
#include "vrix/envelope.hpp"
#include "vrix/error.hpp"

namespace verided::vrix::constraints {

Result<Dimensions, VrixError> intersect_dimensions(const Dimensions& first, const Dimensions& second);

struct CircuitBreaker {
  std::optional<std::uint32_t> failure_threshold;
  std::optional<double> window_seconds;
  std::optional<double> cooldown_seconds;
  friend bool operator==(const CircuitBreaker&, const CircuitBreaker&) = default;
};

// A malformed setting (partial, a zero threshold, a duration not finite, not positive or
// under a millisecond) is carried over unchanged, the first side's before the second's;
// two complete ones give the smaller threshold and the longer window and cooldown.
CircuitBreaker intersect_circuit_breaker(const TemporalConstraints& first, const TemporalConstraints& second);

// The envelope that constrains nothing for `subject`: version "1.0", issuer "unconstrained",
// no dimensions, thresholds, ceiling or expiry, unsigned. Fails only when the random source
// cannot give an id.
Result<ConstraintEnvelope, VrixError> unconstrained_envelope(const Subject& subject);

// A new unsigned envelope permitting only what both permit: the earlier expiry, issuer
// "first∩second", the first's version and subject, intersected dimensions, the tighter
// thresholds (checked) and the lower posture ceiling. Neither argument changes.
Result<ConstraintEnvelope, VrixError> intersect_envelopes(const ConstraintEnvelope& first,
                                                          const ConstraintEnvelope& second);

}  // namespace verided::vrix::constraints
