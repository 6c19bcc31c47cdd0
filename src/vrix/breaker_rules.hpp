// Comparing two temporal dimensions' circuit breakers (is the child's at least as tight as
// the parent's?) and telling whether two time windows name the same time. Pure; any thread.
#pragma once

#include <string_view>
#include <variant>

#include "vrix/dimensions.hpp"

namespace verided::vrix {

// Why a circuit-breaker trio is malformed.
enum class CircuitBreakerConfigError { Incomplete, NotFinite, OutOfRange, BelowOneMillisecond };
std::string_view message(CircuitBreakerConfigError error);

// The first malformation, the parent's trio examined before the child's; otherwise whether
// the child's breaker is at least as tight (no parent breaker, or a child threshold not
// larger with a window and cooldown not shorter).
std::variant<CircuitBreakerConfigError, bool> compare_circuit_breakers(const TemporalConstraints& parent,
                                                                       const TemporalConstraints& child);

// Equal start and end texts and equal day sets (trimmed, ASCII lower-cased; absent, or
// naming all seven days, is every day).
bool same_window(const TimeWindow& a, const TimeWindow& b);

}  // namespace verided::vrix
