// Numbers measured against a limit: a cost, an amount, a budget, a count or a duration. A check
// written as `x > limit` is false for NaN, so it lets NaN through; every control asks here
// instead whether a number can be measured at all, and treats one that cannot as the worst case
// (held or refused). A configured limit is judged here too, once, when it is set.
//
// A measured number must be finite and not below zero. Negative zero counts as negative: its
// sign survives a product or a quotient (1 / -0.0 is -inf), and no honest caller sends it.
// Very large finite numbers (1e308, 2^64) are measurable; they exceed any sound limit, and a
// sum that overflows to infinity is caught by the next measurement. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace verided::core::limit_number {

enum class Fault : std::uint8_t { NotANumber, Infinite, Negative, NotNumeric };

// Why `x` cannot be measured against a limit: NaN, an infinity, or below zero (negative zero
// included).
std::optional<Fault> measure_fault(double x);
// The same for a JSON value: anything but a number (a string, even "50", a boolean, null, a
// container) is NotNumeric; a number is judged as above.
std::optional<Fault> measure_fault(const json::Json& value);

// Why a configured limit cannot stand: NaN or below zero. Negative zero is zero (nothing but
// zero passes it) and is accepted; an infinity is left to the caller, since some limits read it
// as "no limit" and others refuse it.
std::optional<Fault> limit_fault(double limit);

// "is NaN", "is infinite", "is negative", "is not a number".
std::string_view fault_text(Fault fault);

// The refusal of a configured limit, "<name> must be a non-negative number, got NaN", or
// nothing when the limit stands. `finite_only` refuses an infinity as well.
std::optional<std::string> limit_refusal(std::string_view name, double limit, bool finite_only = false);

}  // namespace verided::core::limit_number
