#include "core/json/exact_number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace verided::core::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exponents beyond this are held at it: no number a schema states comes near it, so the
// order of two numbers is never changed by the holding.
constexpr std::int64_t kExponentBound = 1'000'000'000'000'000;

std::int64_t bounded_exponent(std::string_view digits, bool negative) {
  std::int64_t e = 0;
  for (char c : digits) {
    e = e * 10 + (c - '0');
    if (e > kExponentBound) {
      e = kExponentBound;
      break;
    }
  }
  return negative ? -e : e;
}

// Drops the leading zeros and moves the trailing ones into the exponent.
void normalise(ExactNumber& n) {
  const std::size_t first = n.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    n = ExactNumber{};
    return;
  }
  n.digits.erase(0, first);
  const std::size_t last = n.digits.find_last_not_of('0');
  const std::size_t trailing = n.digits.size() - 1 - last;
  n.digits.resize(last + 1);
  n.exponent = std::clamp<std::int64_t>(n.exponent + static_cast<std::int64_t>(trailing), -kExponentBound,
                                        kExponentBound);
}

std::string shortest_text(double x) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The magnitude order of a non-zero number: the power of ten just above its leading digit.
std::int64_t order(const ExactNumber& n) { return static_cast<std::int64_t>(n.digits.size()) + n.exponent; }

int compare_magnitude(const ExactNumber& a, const ExactNumber& b) {
  if (a.is_zero() || b.is_zero()) return a.is_zero() == b.is_zero() ? 0 : (a.is_zero() ? -1 : 1);
  if (order(a) != order(b)) return order(a) < order(b) ? -1 : 1;
  const std::size_t n = std::max(a.digits.size(), b.digits.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.digits.size() ? a.digits[i] : '0';
    const char y = i < b.digits.size() ? b.digits[i] : '0';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Decimal digit strings without leading zeros ("" for zero).
int compare_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// a - b for digit strings with a >= b.
std::string subtract_digits(std::string_view a, std::string_view b) {
  std::string out(a);
  int borrow = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t at = out.size() - 1 - i;
    int d = (out[at] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = d < 0 ? 1 : 0;
    out[at] = static_cast<char>('0' + (d + 10 * borrow));
  }
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string() : out.substr(first);
}

// Whether the number written by `digits` followed by `zeros` zeros is divisible by `divisor`
// (digit strings without leading zeros, the divisor not zero), by long division.
bool divides(std::string_view digits, std::size_t zeros, std::string_view divisor) {
  const auto next_digit = [&](std::size_t i) { return i < digits.size() ? digits[i] - '0' : 0; };
  const std::size_t length = digits.size() + zeros;
  std::uint64_t small = 0;
  if (divisor.size() <= 18 && std::from_chars(divisor.data(), divisor.data() + divisor.size(), small).ec == std::errc()) {
    unsigned __int128 rest = 0;
    for (std::size_t i = 0; i < length; ++i) rest = (rest * 10 + next_digit(i)) % small;
    return rest == 0;
  }
  std::string rest;
  for (std::size_t i = 0; i < length; ++i) {
    if (!rest.empty() || next_digit(i) != 0) rest += static_cast<char>('0' + next_digit(i));
    while (compare_digits(rest, divisor) >= 0) rest = subtract_digits(rest, divisor);
  }
  return rest.empty();
}

}  // namespace

std::optional<ExactNumber> ExactNumber::parse(std::string_view text) {
  ExactNumber n;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    n.negative = true;
    ++i;
  }
  const std::size_t whole = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == whole) return std::nullopt;
  n.digits.assign(text.substr(whole, i - whole));
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == fraction) return std::nullopt;
    n.digits.append(text.substr(fraction, i - fraction));
    n.exponent = -static_cast<std::int64_t>(i - fraction);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start) return std::nullopt;
    n.exponent += bounded_exponent(text.substr(start, i - start), negative_exponent);
  }
  if (i != text.size()) return std::nullopt;
  normalise(n);
  return n;
}

std::optional<ExactNumber> ExactNumber::of(const Json& value) {
  if (const std::int64_t* i = value.if_int()) return parse(std::to_string(*i));
  if (const std::uint64_t* u = value.if_uint()) return parse(std::to_string(*u));
  const double* f = value.if_float();
  if (f == nullptr) return std::nullopt;
  // The text says the number even where the double cannot hold it (a 309-digit integer).
  if (const std::string* text = value.float_text()) return parse(*text);
  if (!std::isfinite(*f)) return std::nullopt;
  // A whole double stands for the integer it holds exactly (2^63 as a double is 2^63); any
  // other for its shortest form, the decimal it was written as (0.01, not the binary
  // fraction nearest to it).
  if (*f == std::floor(*f)) return parse(fmt::format("{:.0f}", *f));
  return parse(shortest_text(*f));
}

int compare(const ExactNumber& a, const ExactNumber& b) {
  const bool a_negative = a.negative && !a.is_zero();
  const bool b_negative = b.negative && !b.is_zero();
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  const int magnitude = compare_magnitude(a, b);
  return a_negative ? -magnitude : magnitude;
}

bool is_multiple_of(const ExactNumber& value, const ExactNumber& divisor) {
  if (value.is_zero()) return true;
  // value = V * 10^v and divisor = D * 10^d, V and D ending in no zero. With v < d the
  // quotient is V / (D * 10^(d - v)), never whole: V is no multiple of 10.
  if (value.exponent < divisor.exponent) return false;
  // Else the question is whether D divides V * 10^(v - d). D = 2^p * 5^q * m, and p and q are
  // below 4 * (the digits of D): past that many zeros more of them change nothing.
  const auto shift = static_cast<std::uint64_t>(value.exponent - divisor.exponent);
  const std::uint64_t enough = 4 * divisor.digits.size() + 4;
  return divides(value.digits, static_cast<std::size_t>(std::min(shift, enough)), divisor.digits);
}

}  // namespace verided::core::json
