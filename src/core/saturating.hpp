// Conversions and arithmetic that stop at the ends of the target range instead of
// wrapping or, for floats, being undefined: every place that narrows a count, adds
// counters or turns a float or a millisecond count into another unit goes through here.
// Pure functions, usable in constant expressions; safe on any thread.
#pragma once

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace verided::core {

template <class T>
concept Count = std::integral<T> && !std::same_as<T, bool>;

// Integer to integer: the value itself when `To` holds it, else the end of To's range
// nearest to it.
template <Count To, Count From>
constexpr To saturating_narrow(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// Float to integer as the system casts everywhere: NaN gives 0, values beyond the range of
// T give its minimum or maximum, others truncate toward zero.
template <Count T>
constexpr T saturating_cast(double x) {
  if (std::isnan(x)) return 0;
  // 2^digits is exact as a double; every double below it truncates into range.
  constexpr double upper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (x >= upper) return std::numeric_limits<T>::max();
  if constexpr (std::is_signed_v<T>) {
    constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());
    if (x <= lower) return std::numeric_limits<T>::min();
  } else {
    if (x <= -1.0) return 0;
  }
  return static_cast<T>(x);
}

// a + b, or the end of T's range that the true sum lies beyond.
template <Count T>
constexpr T saturating_add(T a, T b) {
  T sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// a - b, or the end of T's range that the true difference lies beyond.
template <Count T>
constexpr T saturating_sub(T a, T b) {
  T difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// a * b, or the end of T's range that the true product lies beyond.
template <Count T>
constexpr T saturating_mul(T a, T b) {
  T product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// A whole number of milliseconds as nanoseconds; nanoseconds::max() when it does not fit.
constexpr std::chrono::nanoseconds saturating_millis(std::uint64_t ms) {
  constexpr std::uint64_t kMaxMillis =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000;
  if (ms > kMaxMillis) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// A whole number of seconds as nanoseconds; nanoseconds::max() when it does not fit.
constexpr std::chrono::nanoseconds saturating_seconds(std::uint64_t secs) {
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000'000;
  if (secs > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

}  // namespace verided::core
