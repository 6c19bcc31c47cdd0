// A limit a control is configured with from Python (a budget in USD, a cost ceiling): NaN, an
// infinity or a negative amount would never book or never bind, so it is refused where it is
// set, with the ValueError "{name} must be a finite, non-negative number, got {value}".
#pragma once

#include <cmath>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/errors.hpp"
#include "core/limit_number.hpp"
#include "core/text_forms.hpp"

namespace verided::py {

inline std::expected<double, ErrorValue> finite_limit_arg(std::string_view name, double value) {
  if (auto refused = core::limit_number::limit_refusal(name, value, true))
    return std::unexpected(value_error(std::move(*refused)));
  return value;
}

// A setting read within a closed range (a fraction, a sampling temperature): NaN, an infinity
// or a number outside [min, max] is refused with the ValueError "{name} must be a finite number
// from {min} to {max}, got {value}".
inline std::expected<double, ErrorValue> ranged_number_arg(std::string_view name, double value, double min,
                                                           double max) {
  if (std::isfinite(value) && value >= min && value <= max) return value;
  std::string text(name);
  text += " must be a finite number from ";
  core::text_forms::append_float_display(text, min);
  text += " to ";
  core::text_forms::append_float_display(text, max);
  text += ", got ";
  core::text_forms::append_float_display(text, value);
  return std::unexpected(value_error(std::move(text)));
}

}  // namespace verided::py
