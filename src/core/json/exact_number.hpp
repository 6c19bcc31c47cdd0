// ExactNumber: a JSON number as the exact decimal it stands for (sign, significant digits,
// power of ten), read from the text the number was written in when the reader kept it
// (Json::float_text), from the integer forms exactly, and from a double without text by the
// integer it holds when it is whole (2^63) and else by its shortest round-trip form (0.01:
// what a person who wrote it meant). Comparisons and the
// multiple-of test are exact, for numbers of any size; no double rounding takes part.
// Plain values; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace verided::core::json {

struct ExactNumber {
  bool negative = false;
  std::string digits;         // significant digits, no leading or trailing zero; empty for zero
  std::int64_t exponent = 0;  // the value is digits * 10^exponent

  // The number a JSON value holds, from its text when kept (also past the double range); none
  // for a value that is no number, or a double without text that is not finite.
  static std::optional<ExactNumber> of(const Json& value);
  // A JSON number's text ("-12.5e3"); none when it is no such text.
  static std::optional<ExactNumber> parse(std::string_view text);

  bool is_zero() const { return digits.empty(); }
  // Whether the number has no fraction: 2, 2.0, 1e2 and 1e400 do, 2.5 does not.
  bool is_integer() const { return is_zero() || exponent >= 0; }
};

// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare(const ExactNumber& a, const ExactNumber& b);

// Whether value / divisor is a whole number. REQUIRES: divisor is greater than zero.
bool is_multiple_of(const ExactNumber& value, const ExactNumber& divisor);

}  // namespace verided::core::json
