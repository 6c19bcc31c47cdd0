// A child delegation never grants more than its parent: the checks of capabilities, flags,
// limits, tools and scope, of the dimension scope, and of the multi-signature policy. Each
// reports the first widening it finds as DelegationConstraintViolation. Pure; any thread.
#pragma once

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "vrix/delegation.hpp"
#include "vrix/error.hpp"

namespace verided::vrix::delegation {

// Capabilities, then the flags (network, filesystem, code execution, delegation, state
// mutation), reasoning_required, the numeric limits, the tool allow-list and the scope.
Result<void, VrixError> check_tightening(const std::vector<Capability>& capabilities,
                                         const ConstraintDimensions& constraints, const ResourceLimits& limits,
                                         const DelegationScope& scope, const DelegationRecord& parent);

// Absent means every dimension: a child may narrow a parent's set, never widen it.
Result<void, VrixError> check_dimension_scope(const std::optional<DimensionScope>& child,
                                              const std::optional<DimensionScope>& parent);

// The child's threshold is not lower and its signers are among the parent's.
bool is_tightened_by(const MultiSigPolicy& parent, const MultiSigPolicy& child);

}  // namespace verided::vrix::delegation
