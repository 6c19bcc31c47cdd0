// US-dollar amounts as whole microdollars (1 USD = 1,000,000), the unit in which costs are
// counted and budgets reserved. An amount that no unsigned 64-bit count of microdollars
// can hold is refused rather than wrapped or clamped silently. Pure; any thread.
#pragma once

#include <cstdint>

#include "core/result.hpp"
#include "pellix/llm/service_errors.hpp"

namespace verided::pellix::llm::cost {

// The largest accepted amount: the double nearest to (2^64 - 1) / 1,000,000.
inline constexpr double kMaxUsd = 18446744073709.55078125;

// 0 for zero and negative amounts; the amount times 1,000,000 rounded to the nearest whole
// number (halves away from zero) for amounts up to kMaxUsd; NaN, infinities and larger
// amounts fail with CostError::NotRepresentable{"USD amount", amount}.
Result<std::uint64_t, CostError> usd_to_microdollars(double amount);

// The same for a request's computed cost; a failure names "computed request cost".
Result<std::uint64_t, CostError> request_cost_microdollars(double amount);

}  // namespace verided::pellix::llm::cost
