/*
 * Renders doubles, strings, bytes and durations as text, appending to a string the caller owns;
 * the functions that return a string wrap the appending ones. A double passes through the same
 * steps in each form: non-finite values leave early, the sign is written from the sign bit, and
 * the absolute value is reduced to its shortest digits and a decimal exponent. The forms differ in
 * when they pick positional or scientific layout. Strings are decoded as UTF-8 and escaped one
 * scalar at a time, while byte strings are escaped byte by byte without decoding.
 */
#include "core/text_forms.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cstring>

#include "core/saturating.hpp"
#include "core/utf8.hpp"

namespace verided::core::text_forms {
namespace {

// Shortest round-trip digits of a finite, non-negative double: value = digits * 10^k.
struct Decimal {
  // Not null-terminated, so readers must pass n along. A double's shortest form has at most 17
  // significant digits, which fits.
  char digits[24];
  int n = 0;  // number of digits
  int k = 0;  // decimal exponent of the last digit
  // For 12.5 the digits are "125" with k = -1, so the point stands after 3 - 1 = 2 digits. Zero or
  // a negative result means the value is below 1.
  int point() const { return n + k; }  // position of the decimal point
};

// Prints x in scientific notation and takes the text apart: 12.5 gives "1.25e+01", hence digits
// "125", exponent 1 and k = 1 - 2 = -1. A sign would be stored as a digit, so callers pass the
// absolute value and deal with NaN and infinity first.
Decimal shortest(double x) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  Decimal d;
  const char* p = buf;
  const char* end = r.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[d.n++] = *p;
    ++p;
  }
  int exp = 0;
  // std::from_chars accepts a minus sign but no plus sign, so a '+' after the 'e' has to be
  // stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  d.k = exp - (d.n - 1);
  return d;
}

// The guard keeps a negative count from becoming a huge size when cast.
void append_zeros(std::string& out, int count) {
  if (count > 0) out.append(static_cast<std::size_t>(count), '0');
}

// Digits laid out positionally; `fraction_zero` adds ".0" to integral values.
void append_positional(std::string& out, const Decimal& d, bool fraction_zero) {
  const int point = d.point();
  // No digit lies behind the point: 1e20 is the digit "1" followed by twenty zeros. Zero also
  // comes here, as the single digit "0" with k = 0.
  if (d.k >= 0) {
    out.append(d.digits, d.n);
    append_zeros(out, d.k);
    if (fraction_zero) out += ".0";
  } else if (point > 0) {
    out.append(d.digits, point);
    out += '.';
    out.append(d.digits + point, d.n - point);
  } else {
    // The value is below 1, and -point zeros separate the point from the first digit: 0.00015 has
    // digits "15" and k = -5, so point is -3 and three zeros are written.
    out += "0.";
    append_zeros(out, -point);
    out.append(d.digits, d.n);
  }
}

// One digit stands before the dot, so the exponent is point() - 1: 1.5e-7 has digits "15" and k =
// -8, giving -6 - 1 = -7. A single digit gets no dot, as in 1e16.
void append_scientific(std::string& out, const Decimal& d, bool plus_sign = false) {
  out += d.digits[0];
  if (d.n > 1) {
    out += '.';
    out.append(d.digits + 1, d.n - 1);
  }
  out += 'e';
  if (plus_sign && d.point() - 1 >= 0) out += '+';
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, d.point() - 1);
  out.append(buf, r.ptr);
}

// Returns true when x was non-finite and has been rendered.
bool append_non_finite(std::string& out, double x, std::string_view inf) {
  // NaN is written without its sign. When the result is false nothing has been appended, so the
  // caller can go on to write the sign and the digits.
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    if (x < 0) out += '-';
    out += inf;
    return true;
  }
  return false;
}

void append_hex(std::string& out, std::uint32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

void append_unicode_escape(std::string& out, char32_t c) {
  out += "\\u{";
  append_hex(out, static_cast<std::uint32_t>(c));
  out += '}';
}

void append_byte_escape(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Decides by Unicode general category. Of the space separators only the ASCII space passes, so a
// no-break space (U+00A0) is escaped and can't be mistaken for an ordinary one. Combining marks
// count as printable here, which is why append_char_escaped tests them separately.
bool printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return false;
    case U_SPACE_SEPARATOR:
      return c == U' ';
    default:
      return true;
  }
}

bool grapheme_extend(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}


// Decodes one UTF-8 scalar value at s[i]; returns its length, or 0 when the bytes there
// are not a valid (shortest-form, non-surrogate) sequence.

// Shared by the string and char debug forms; `quote` is the delimiter that gets escaped.
// Combining marks are escaped wherever they stand, so that none merges with the character
// before it (or with the quote) on screen.
void append_char_escaped(std::string& out, char32_t c, char quote) {
  // These escapes and the quote must be handled before the ASCII range test, which would let a
  // backslash or a quote through unescaped.
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  // Printable ASCII is settled here without a Unicode property lookup.
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
    return;
  }
  if (grapheme_extend(c) || !printable(c)) {
    append_unicode_escape(out, c);
    return;
  }
  utf8::append(out, c);
}

// Writes the fraction by long division, with divisor as the place value of its first digit. For
// 1.05s the fraction is 50'000'000 and the divisor 100'000'000: the first step gives 0, the next
// gives 5 and leaves nothing, so no trailing zeros appear. The fraction must be below ten times
// the divisor, or a step would yield more than one digit.
void append_decimal_fraction(std::string& out, std::uint64_t integer, std::uint32_t fraction,
                             std::uint32_t divisor, std::string_view unit) {
  out += std::to_string(integer);
  if (fraction > 0) {
    out += '.';
    while (fraction > 0 && divisor > 0) {
      out += static_cast<char>('0' + fraction / divisor);
      fraction %= divisor;
      divisor /= 10;
    }
  }
  out += unit;
}

}  // namespace

namespace {

// Positional while the first significant digit's exponent lies in -5 ..= 15.
void append_float_json_notation(std::string& out, double x, bool plus_sign) {
  if (append_non_finite(out, x, "inf")) return;
  // The sign bit is tested rather than x < 0 so that negative zero keeps its sign.
  if (std::signbit(x)) out += '-';
  const Decimal d = shortest(std::fabs(x));
  const int point = d.point();
  // In terms of point the limits are -4 and 16: 1e15 has point 16 and stays positional, 1e16 has
  // 17 and turns scientific; 0.00001 has point -4 and stays positional, 1e-6 has -5 and doesn't.
  if ((d.k >= 0 && point <= 16) || (point > 0 && point <= 16) || (point > -5 && point <= 0)) {
    append_positional(out, d, true);
  } else {
    append_scientific(out, d, plus_sign);
  }
}

}  // namespace

void append_float_json(std::string& out, double x) { append_float_json_notation(out, x, false); }

void append_float_canonical(std::string& out, double x) { append_float_json_notation(out, x, true); }

std::string float_canonical(double x) {
  std::string s;
  append_float_canonical(s, x);
  return s;
}

void append_float_debug(std::string& out, double x) {
  if (append_non_finite(out, x, "inf")) return;
  if (std::signbit(x)) out += '-';
  const double a = std::fabs(x);
  const Decimal d = shortest(a);
  // Zero needs its own test because it lies below the lower limit. That limit is higher than in
  // the JSON form: 0.00001 is written 1e-5 here.
  if (a == 0.0 || (a >= 1e-4 && a < 1e16)) {
    append_positional(out, d, true);
  } else {
    append_scientific(out, d);
  }
}

void append_float_display(std::string& out, double x) {
  if (append_non_finite(out, x, "inf")) return;
  if (std::signbit(x)) out += '-';
  // With no switch to an exponent the text can run to hundreds of characters: 1e300 takes 301
  // digits.
  append_positional(out, shortest(std::fabs(x)), false);
}

void append_float_value_text(std::string& out, double x) {
  if (append_non_finite(out, x, "Infinity")) return;
  // A fractional part is lost in the round trip, so 3.5 fails the test. 2^63 passes: it saturates
  // to the largest int64, which rounds back to 2^63 as a double. Negative zero passes as equal to
  // 0, and printing x itself keeps its sign.
  if (static_cast<double>(saturating_cast<std::int64_t>(x)) == x) {
    // Integral and within about the int64 range: the exact integer, then ".0".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
    out.append(buf, r.ptr);
    return;
  }
  append_float_display(out, x);
}

std::string float_json(double x) {
  std::string s;
  append_float_json(s, x);
  return s;
}

std::string float_debug(double x) {
  std::string s;
  append_float_debug(s, x);
  return s;
}

std::string float_display(double x) {
  std::string s;
  append_float_display(s, x);
  return s;
}

std::string float_value_text(double x) {
  std::string s;
  append_float_value_text(s, x);
  return s;
}

void append_string_debug(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Sequence seq = utf8::next(text, i);
    // Only one byte is consumed on invalid input, so decoding resumes at the very next byte and
    // valid text after a stray byte is still shown as text.
    if (!seq.valid) {
      append_byte_escape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    append_char_escaped(out, seq.scalar, '"');
    i += seq.length;
  }
  out += '"';
}

std::string string_debug(std::string_view text) {
  std::string s;
  append_string_debug(s, text);
  return s;
}

std::string char_debug(char32_t c) {
  std::string s = "'";
  append_char_escaped(s, c, '\'');
  s += '\'';
  return s;
}

void append_bytes_debug(std::string& out, std::string_view bytes) {
  out += "b\"";
  for (char ch : bytes) {
    // A plain char may be signed; without the cast, bytes from 0x80 up would be negative and index
    // the hex table wrongly.
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          out += static_cast<char>(b);
        } else {
          append_byte_escape(out, b);
        }
    }
  }
  out += '"';
}

std::string bytes_debug(std::string_view bytes) {
  std::string s;
  append_bytes_debug(s, bytes);
  return s;
}

std::string bytes_debug(std::span<const std::uint8_t> bytes) {
  return bytes_debug(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string some_debug(std::string_view inner) {
  std::string s = "Some(";
  s += inner;
  s += ')';
  return s;
}

std::string duration_debug(std::uint64_t seconds, std::uint32_t nanos) {
  // Nanoseconds beyond one second belong to the seconds.
  seconds += nanos / 1'000'000'000u;
  // The carry above must read nanos before this line reduces it: 0 seconds and 1'500'000'000 nanos
  // become 1 and 500'000'000, shown as 1.5s.
  nanos %= 1'000'000'000u;
  std::string out;
  // Each divisor is a tenth of the chosen unit, counted in nanoseconds. 100'500'000 ns falls in
  // the millisecond branch as 100 with 500'000 left over, and 500'000 / 100'000 gives the 5 of
  // 100.5ms.
  if (seconds > 0) {
    append_decimal_fraction(out, seconds, nanos, 100'000'000, "s");
  } else if (nanos >= 1'000'000) {
    append_decimal_fraction(out, nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
  } else if (nanos >= 1'000) {
    append_decimal_fraction(out, nanos / 1'000, nanos % 1'000, 100, "\u00b5s");
  } else {
    append_decimal_fraction(out, nanos, 0, 1, "ns");
  }
  return out;
}

std::string duration_debug(std::chrono::nanoseconds d) {
  const auto count = d.count();
  // Negation is done in unsigned arithmetic because the smallest int64 has no positive
  // counterpart; it yields 2^63 here without signed overflow.
  const std::uint64_t magnitude =
      count < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(count)
                : static_cast<std::uint64_t>(count);
  std::string s = duration_debug(magnitude / 1'000'000'000u,
                                 static_cast<std::uint32_t>(magnitude % 1'000'000'000u));
  if (count < 0) s.insert(s.begin(), '-');
  return s;
}

}  // namespace verided::core::text_forms
