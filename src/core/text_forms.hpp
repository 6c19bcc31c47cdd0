// The fixed text renderings that messages embed: float forms, debug forms of strings,
// byte strings, optionals, lists and durations, and the saturating float-to-integer cast.
//
// Every message of the system that shows one of these forms renders it here, so the forms
// stay identical everywhere. All functions are pure and safe to call from any thread.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace verided::core::text_forms {

// ---- floats ----

// The JSON form: shortest round-trip digits, always with a fraction or an exponent.
// Positional for moderate exponents (3.0, 0.1, 1000000000000000.0, 0.00001), scientific
// beyond (1e16, 1.5e-7, 1.234e33). Non-finite values have no JSON form; they render as
// "NaN", "inf" and "-inf" here and writers emit null for them.
std::string float_json(double x);
void append_float_json(std::string& out, double x);

// The canonical form of signed trust documents and of the trust records' text: the JSON
// form's digits and notation, but an exponent always carries its sign (1e+16, 1.5e-7,
// 5e-324). Non-finite values render as in the JSON form; callers never pass them.
std::string float_canonical(double x);
void append_float_canonical(std::string& out, double x);

// The debug form: decimal with at least one fractional digit for 1e-4 <= |x| < 1e16 and
// for zero (1.0, 0.1, -0.0), exponential outside (1e16, 1e-5, 1.5e-7); "NaN", "inf", "-inf".
std::string float_debug(double x);
void append_float_debug(std::string& out, double x);

// The display form: always positional, no exponent, no ".0" for integral values
// (3, 0.1, 100000000000000000000, 0.0000001, -0); "NaN", "inf", "-inf".
std::string float_display(double x);
void append_float_display(std::string& out, double x);

// The value text form: "NaN", "Infinity", "-Infinity"; a value equal to its saturating
// round trip through int64 with exactly one fractional digit (3.0, -0.0,
// 1000000000000000000.0); any other value in the display form.
std::string float_value_text(double x);
void append_float_value_text(std::string& out, double x);

// ---- debug forms ----

// "text" with `"`, `\`, \n, \r, \t, \0 escaped and non-printable characters and combining
// marks as \u{hex}.
// Bytes that are not valid UTF-8 (never produced by the JSON reader) show as \xNN.
std::string string_debug(std::string_view text);
void append_string_debug(std::string& out, std::string_view text);

// 'c' with `'` escaped; `"` stays as is. `c` is a Unicode scalar value.
std::string char_debug(char32_t c);

// b"..." with \n \r \t \\ \" \0, printable ASCII as is and every other byte as \xNN.
std::string bytes_debug(std::span<const std::uint8_t> bytes);
std::string bytes_debug(std::string_view bytes);
void append_bytes_debug(std::string& out, std::string_view bytes);

// Some(inner) and None, `inner` being an already rendered debug form.
std::string some_debug(std::string_view inner);
inline constexpr std::string_view kNoneDebug = "None";

// ["a", "b"]: each element by its string debug form, separated by ", ".
template <class Range>
std::string string_list_debug(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_string_debug(out, std::string_view(item));
  }
  out += ']';
  return out;
}

// A list of already rendered debug forms: "[" items joined by ", " "]".
template <class Range>
std::string list_debug(const Range& rendered) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : rendered) {
    if (!first) out += ", ";
    first = false;
    out += std::string_view(item);
  }
  out += ']';
  return out;
}

// The duration debug form: the largest of s, ms, µs, ns whose integer part is at least 1,
// fraction digits without trailing zeros (1.5s, 250ms, 10µs, 1.000000001s, 100.5ms);
// "0ns" for zero.
std::string duration_debug(std::uint64_t seconds, std::uint32_t nanos);
// Negative durations (which the system never produces) render with a leading "-".
std::string duration_debug(std::chrono::nanoseconds d);

}  // namespace verided::core::text_forms
