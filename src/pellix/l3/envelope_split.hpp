// Envelope splitting: divides a parent's constraint envelope among child agents by
// financial and temporal ratios, with optional tighter operational, data-access and
// communication rules per child and a reserve fraction kept by the parent. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "dravel/constraint_envelope.hpp"

namespace verided::pellix::l3 {

struct AllocationRequest {
  std::string child_id;  // only named in errors
  std::optional<dravel::OperationalConstraints> operational_override;
  std::optional<dravel::DataAccessConstraints> data_access_override;
  std::optional<dravel::CommunicationConstraints> communication_override;
  double financial_ratio = 0;
  double temporal_ratio = 0;
};

struct EnvelopeSplitError {
  enum class Kind : std::uint8_t {
    RatioSumExceeded,    // dimension, value = total
    NegativeRatio,       // child, dimension, value
    NonFiniteRatio,      // child, dimension, value
    OverrideNotTighter,  // child, dimension
    InvalidReserve,      // value
    NoAllocations,
    UnboundedParent,  // dimension
  };
  Kind kind = Kind::NoAllocations;
  std::string child;
  std::string dimension;
  double value = 0;

  std::string message() const;
};

// Checks, in order: some request; a reserve in [0, 1]; each ratio finite and not negative;
// each dimension's ratios plus the reserve at most 1; no positive ratio of a dimension the
// parent leaves unbounded; each override tighter than the parent on its own.
Result<void, EnvelopeSplitError> validate_split(const dravel::ConstraintEnvelope& parent,
                                                const std::vector<AllocationRequest>& requests, double reserve_pct);

// One unsigned child envelope per request, in order, after validate_split.
Result<std::vector<dravel::ConstraintEnvelope>, EnvelopeSplitError> split_envelope(
    const dravel::ConstraintEnvelope& parent, const std::vector<AllocationRequest>& requests, double reserve_pct);

}  // namespace verided::pellix::l3
