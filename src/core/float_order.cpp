/*
 * Compares doubles for sorting, settling NaN first because every ordinary comparison with NaN is
 * false.
 */
#include "core/float_order.hpp"

#include <cmath>
#include <cstdint>

namespace verided::core::float_order {

std::weak_ordering float_nan_last(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // A number against NaN compares false <=> true, which is less, so the number goes first; two
  // NaNs are equivalent.
  if (a_nan || b_nan) return a_nan <=> b_nan;
  return a < b ? std::weak_ordering::less : b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

bool score_before(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a > b;
}

bool total_order_before(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || total_order_key(a) > total_order_key(b);
}

}  // namespace verided::core::float_order
