// EnvelopeTrackerError: the refusals of the envelope tracker and of plan-gradient
// validation, each with its fixed message. A plain value.
#pragma once

#include <cstdint>
#include <string>

#include "core/uuid.hpp"

namespace verided::pellix::l3 {

enum class GradientZone : std::uint8_t;

struct EnvelopeTrackerError {
  enum class Kind : std::uint8_t {
    AdmissionDimensionUnsupported,  // text
    NonFiniteThreshold,             // text = name, a = value
    FlagNotBelowHold,               // a = flag, b = hold
    ThresholdOutOfRange,            // text = name, a = value
    InvalidRetryExhaustionZone,     // zone
    OptionalFailureBlocked,
    NonFiniteFinancialLimit,  // a = dollars
    NonFiniteCost,            // a
    NegativeCost,             // a
    UnknownDimension,         // text
    InsufficientBudget,       // requested, available
    DuplicateChild,           // id
    ZeroAllocation,
    NonFiniteAllocation,  // a = dollars
    AmountOutOfRange,     // a = dollars
    UnknownChild,         // id
    UnknownReservation,   // id
    ChildOverconsumed,    // id, requested = consumed, available = allocated
    ZeroResolutionTimeout,
  };
  Kind kind = Kind::ZeroAllocation;
  std::string text;
  double a = 0;
  double b = 0;
  std::uint8_t zone = 0;  // a GradientZone
  std::uint64_t requested = 0;
  std::uint64_t available = 0;
  core::Uuid id;

  static EnvelopeTrackerError of(Kind kind) { return EnvelopeTrackerError{kind}; }
  static EnvelopeTrackerError named(Kind kind, std::string text, double value = 0) {
    EnvelopeTrackerError e{kind};
    e.text = std::move(text);
    e.a = value;
    return e;
  }
  static EnvelopeTrackerError value(Kind kind, double a, double b = 0) {
    EnvelopeTrackerError e{kind};
    e.a = a;
    e.b = b;
    return e;
  }
  static EnvelopeTrackerError amounts(Kind kind, std::uint64_t requested, std::uint64_t available,
                                      core::Uuid id = {}) {
    EnvelopeTrackerError e{kind};
    e.requested = requested;
    e.available = available;
    e.id = id;
    return e;
  }
  static EnvelopeTrackerError about(Kind kind, core::Uuid id) {
    EnvelopeTrackerError e{kind};
    e.id = id;
    return e;
  }

  // The fixed message, e.g. "flag threshold (0.95) must be < hold threshold (0.95)".
  std::string message() const;
  friend bool operator==(const EnvelopeTrackerError&, const EnvelopeTrackerError&) = default;
};

}  // namespace verided::pellix::l3
