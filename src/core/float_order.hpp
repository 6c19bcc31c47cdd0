// Orderings of doubles that stay strict weak orderings whatever NaN values appear, so a sort
// under them never loses or duplicates elements: ascending with NaN last, and the two
// descending rankings of scores (equal numbers tie, or numbers under the IEEE 754 total
// order), both with NaN last. Pure functions; any thread.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

namespace verided::core::float_order {

// A key whose integer order is the IEEE 754 total order of doubles: -NaN < -inf < ... <
// -0.0 < +0.0 < ... < +inf < +NaN. Inline: sorts and rankings call it once per element.
inline std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  if (bits < 0) bits ^= INT64_MAX;
  return bits;
}
// The double a key was made from, bit for bit.
inline double from_total_order_key(std::int64_t key) {
  if (key < 0) key ^= INT64_MAX;
  return std::bit_cast<double>(key);
}

// Two doubles ordered ascending, every NaN equivalent to every other and after all numbers.
std::weak_ordering float_nan_last(double a, double b);

// Whether score a goes before score b in a descending ranking: higher first, NaN last;
// numbers that compare equal (+0.0 and -0.0 among them) tie.
bool score_before(double a, double b);

// The same with numbers under the IEEE 754 total order, so +0.0 goes before -0.0; only
// NaN values (of either sign) tie.
bool total_order_before(double a, double b);

}  // namespace verided::core::float_order
