/*
 * Checks that conversions and arithmetic on numbers stop at the nearest end of the target type,
 * where plain C++ would wrap or be undefined. One test casts floats to integers, one narrows
 * integers and then adds, subtracts and multiplies them, and one widens milliseconds to
 * nanoseconds. Expected values sit on or next to a limit, so a bound that is off by one shows up.
 * The tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "core/saturating.hpp"
#include "support/float_specials.hpp"

namespace core = verided::core;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

TEST(Saturating, FloatToIntegerCast) {
  using I64 = std::numeric_limits<std::int64_t>;
  // NaN is nearer to neither end, so it maps to zero.
  EXPECT_EQ(core::saturating_cast<std::int64_t>(kNaN), 0);
  EXPECT_EQ(core::saturating_cast<std::int64_t>(2.9), 2);
  EXPECT_EQ(core::saturating_cast<std::int64_t>(-2.9), -2);
  EXPECT_EQ(core::saturating_cast<std::int64_t>(1e19), I64::max());
  // This is 2^63, one past the maximum. The maximum itself has no exact double and rounds up to
  // 2^63, so a bound written as `x > double(max)` would let this value through to an undefined
  // cast.
  EXPECT_EQ(core::saturating_cast<std::int64_t>(9223372036854775808.0), I64::max());
  // The largest double below 2^63, which is 2^63 - 1024, must still convert exactly.
  EXPECT_EQ(core::saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(core::saturating_cast<std::int64_t>(-9223372036854775808.0), I64::min());
  EXPECT_EQ(core::saturating_cast<std::int64_t>(-1e300), I64::min());
  EXPECT_EQ(core::saturating_cast<std::int64_t>(kInf), I64::max());
  EXPECT_EQ(core::saturating_cast<std::int64_t>(-kInf), I64::min());
  EXPECT_EQ(core::saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(core::saturating_cast<std::uint8_t>(255.9), 255);
  EXPECT_EQ(core::saturating_cast<std::uint8_t>(-0.5), 0);
  EXPECT_EQ(core::saturating_cast<std::uint8_t>(-5.0), 0);
  EXPECT_EQ(core::saturating_cast<std::int32_t>(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(core::saturating_cast<std::uint64_t>(18446744073709551616.0),
            std::numeric_limits<std::uint64_t>::max());
  // Above the signed maximum but below 2^64, so a route through int64_t would clamp too early.
  EXPECT_EQ(core::saturating_cast<std::uint64_t>(1e19), 10000000000000000000ull);
  static_assert(core::saturating_cast<std::int16_t>(-1e9) == -32768);
}

TEST(Saturating, IntegerNarrowingAndArithmeticStopAtTheEnds) {
  using I64 = std::numeric_limits<std::int64_t>;
  using I32 = std::numeric_limits<std::int32_t>;
  EXPECT_EQ(core::saturating_narrow<std::int64_t>(std::uint64_t{42}), 42);
  EXPECT_EQ(core::saturating_narrow<std::int64_t>(std::numeric_limits<std::uint64_t>::max()), I64::max());
  EXPECT_EQ(core::saturating_narrow<std::int32_t>(std::uint32_t{0x80000000u}), I32::max());
  EXPECT_EQ(core::saturating_narrow<std::uint32_t>(std::int64_t{-1}), 0u);
  EXPECT_EQ(core::saturating_narrow<std::int32_t>(I64::min()), I32::min());

  EXPECT_EQ(core::saturating_add(I64::max() - 1, std::int64_t{5}), I64::max());
  EXPECT_EQ(core::saturating_add(I64::min() + 1, std::int64_t{-5}), I64::min());
  EXPECT_EQ(core::saturating_add(std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(core::saturating_add(std::int64_t{-3}, std::int64_t{5}), 2);
  EXPECT_EQ(core::saturating_sub(I64::min(), std::int64_t{1}), I64::min());
  EXPECT_EQ(core::saturating_sub(I64::max(), std::int64_t{-1}), I64::max());
  // The true result is -2, which would wrap to 2^64 - 2 in unsigned arithmetic.
  EXPECT_EQ(core::saturating_sub(std::uint64_t{3}, std::uint64_t{5}), 0u);
  EXPECT_EQ(core::saturating_mul(std::int64_t{-7}, std::int64_t{86400}), -604800);
  EXPECT_EQ(core::saturating_mul(I64::max() / 2, std::int64_t{3}), I64::max());
  EXPECT_EQ(core::saturating_mul(I64::min(), std::int64_t{86400}), I64::min());
  // Negating the minimum gives 2^63, one more than the maximum holds.
  EXPECT_EQ(core::saturating_mul(I64::min(), std::int64_t{-1}), I64::max());
  EXPECT_EQ(core::saturating_mul(std::uint64_t{1} << 63, std::uint64_t{2}), UINT64_MAX);
}

TEST(Saturating, MillisecondsBeyondTheNanosecondRangeAreTheMaximum) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(core::saturating_millis(1'500), nanoseconds(1'500'000'000));
  // The last whole millisecond that fits: 9223372036854775807 / 1000000 = 9223372036854, so one
  // more already passes the limit.
  const std::uint64_t last = static_cast<std::uint64_t>(nanoseconds::max().count()) / 1'000'000;
  EXPECT_EQ(core::saturating_millis(last), nanoseconds(static_cast<std::int64_t>(last) * 1'000'000));
  EXPECT_EQ(core::saturating_millis(last + 1), nanoseconds::max());
  EXPECT_EQ(core::saturating_millis(std::numeric_limits<std::uint64_t>::max()), nanoseconds::max());
}

}  // namespace
