/*
 * Judges doubles two ways, a measured number strictly and a configured limit more loosely, each
 * giving a Fault or nothing; a refused limit becomes a message.
 */
#include "core/limit_number.hpp"

#include <cmath>

#include "core/text_forms.hpp"

namespace verided::core::limit_number {

std::optional<Fault> measure_fault(double x) {
  if (std::isnan(x)) return Fault::NotANumber;
  if (std::isinf(x)) return Fault::Infinite;
  // The sign bit catches -0.0, which `x < 0.0` would let pass; -inf has already left as Infinite.
  if (std::signbit(x)) return Fault::Negative;
  return std::nullopt;
}

std::optional<Fault> measure_fault(const json::Json& value) {
  if (!value.is_number()) return Fault::NotNumeric;
  return measure_fault(value.as_number());
}

std::optional<Fault> limit_fault(double limit) {
  // NaN needs its own test, since `NaN < 0.0` is false and would pass as no fault.
  if (std::isnan(limit)) return Fault::NotANumber;
  if (limit < 0.0) return Fault::Negative;
  return std::nullopt;
}

std::string_view fault_text(Fault fault) {
  switch (fault) {
    case Fault::NotANumber: return "is NaN";
    case Fault::Infinite: return "is infinite";
    case Fault::Negative: return "is negative";
    case Fault::NotNumeric: break;
  }
  return "is not a number";
}

std::optional<std::string> limit_refusal(std::string_view name, double limit, bool finite_only) {
  // -inf is refused either way, being below zero; `finite_only` adds just +inf.
  const bool refused = limit_fault(limit) || (finite_only && std::isinf(limit));
  if (!refused) return std::nullopt;
  std::string text(name);
  text += finite_only ? " must be a finite, non-negative number, got " : " must be a non-negative number, got ";
  text_forms::append_float_display(text, limit);
  return text;
}

}  // namespace verided::core::limit_number
