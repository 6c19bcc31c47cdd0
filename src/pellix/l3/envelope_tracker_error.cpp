/*
 * Turns an error value into its text by switching on kind and reading just the fields that kind
 * uses. The other fields are ignored, so an error built through an unsuitable factory still gives
 * a message, with default zeros or an empty name in it.
 */
#include "pellix/l3/envelope_tracker_error.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::pellix::l3 {

std::string EnvelopeTrackerError::message() const {
  using core::text_forms::float_display;
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // Kind added without a message.
  switch (kind) {
    case Kind::AdmissionDimensionUnsupported: return "financial admission cannot evaluate dimension " + text;
    case Kind::NonFiniteThreshold: return fmt::format("non-finite gradient threshold: {} = {}", text, float_display(a));
    case Kind::FlagNotBelowHold:
      return fmt::format("flag threshold ({}) must be < hold threshold ({})", float_display(a), float_display(b));
    case Kind::ThresholdOutOfRange:
      return fmt::format("threshold {} = {} outside [0.0, 1.0]", text, float_display(a));
    // zone is a raw byte because the error's header only forward-declares GradientZone. zone_name
    // indexes a four-entry array without a bounds check, so the byte must be 0 to 3; 1 prints
    // Flagged.
    case Kind::InvalidRetryExhaustionZone:
      return fmt::format("after_retry_exhaustion must be Held or Blocked, got {}",
                         zone_name(static_cast<GradientZone>(zone)));
    case Kind::OptionalFailureBlocked: return "optional_node_failure must not be Blocked";
    case Kind::NonFiniteFinancialLimit: return "envelope financial limit is non-finite: " + float_display(a);
    case Kind::NonFiniteCost: return "cost entry has non-finite value: " + float_display(a);
    case Kind::NegativeCost: return "cost entry has negative value: " + float_display(a);
    case Kind::UnknownDimension: return "unknown depletable dimension: " + text;
    case Kind::InsufficientBudget:
      return fmt::format("insufficient budget: requested {} microdollars, available {}", requested, available);
    case Kind::DuplicateChild: return "duplicate child allocation: " + id.to_string();
    case Kind::ZeroAllocation: return "allocation amount must be > 0";
    case Kind::NonFiniteAllocation: return "allocation amount is non-finite: " + float_display(a);
    case Kind::AmountOutOfRange:
      return fmt::format("amount out of representable range: {} dollars exceeds the microdollar (u64) domain",
                         float_display(a));
    case Kind::UnknownChild: return "unknown child: " + id.to_string();
    case Kind::UnknownReservation: return "unknown reservation: " + id.to_string();
    // The two counters change meaning for this kind: 700 consumed from an allocation of 500
    // arrives as requested = 700, available = 500.
    case Kind::ChildOverconsumed:
      return fmt::format("child {} consumed {} but was only allocated {}", id.to_string(), requested, available);
    case Kind::ZeroResolutionTimeout: return "resolution_timeout must be > 0";
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

}  // namespace verided::pellix::l3
