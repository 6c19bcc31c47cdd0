/*
 * Checks how doubles are ordered when NaN, infinities and signed zeros are among them. One input
 * is sorted by an ascending three-way comparison and by two descending predicates, and the orders
 * differ in how they treat the zeros. Integer-like keys are then checked for order and for an
 * exact way back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/float_order.hpp"
#include "support/float_specials.hpp"

namespace fo = verided::core::float_order;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

// Sorting under each order keeps every element and puts the NaN values (of either sign) last.
TEST(FloatOrder, SortsWithNaNLastUnderEveryOrder) {
  const std::vector<double> input{0.5, kNaN, -0.0, kInf, -kNaN, 0.0, -kInf, 0.5};

  std::vector<double> ascending = input;
  // The sort has to be stable because the checks on tied zeros and NaN values rely on input order.
  std::stable_sort(ascending.begin(), ascending.end(), [](double a, double b) { return fo::float_nan_last(a, b) < 0; });
  ASSERT_EQ(ascending.size(), input.size());
  EXPECT_EQ(ascending[0], -kInf);
  EXPECT_TRUE(std::signbit(ascending[1]));  // -0.0 and 0.0 tie and keep their order
  EXPECT_FALSE(std::signbit(ascending[2]));
  EXPECT_EQ(ascending[5], kInf);
  EXPECT_TRUE(std::isnan(ascending[6]) && std::isnan(ascending[7]));

  std::vector<double> by_score = input;
  std::stable_sort(by_score.begin(), by_score.end(), fo::score_before);
  EXPECT_EQ(by_score[0], kInf);
  EXPECT_TRUE(std::signbit(by_score[3]));  // ties keep input order: -0.0 came first
  EXPECT_FALSE(std::signbit(by_score[4]));
  EXPECT_EQ(by_score[5], -kInf);
  EXPECT_TRUE(std::isnan(by_score[6]) && std::isnan(by_score[7]));

  std::vector<double> by_total = input;
  std::stable_sort(by_total.begin(), by_total.end(), fo::total_order_before);
  EXPECT_FALSE(std::signbit(by_total[3]));  // +0.0 above -0.0
  EXPECT_TRUE(std::signbit(by_total[4]));
  EXPECT_TRUE(std::isnan(by_total[6]) && !std::signbit(by_total[6]));  // NaN values tie in input order
  EXPECT_TRUE(std::isnan(by_total[7]) && std::signbit(by_total[7]));
}

TEST(FloatOrder, NaNNeverGoesBeforeAnything) {
  // NaN is also compared with itself: a sort predicate must return false for equal elements.
  for (double x : {kNaN, -kNaN, 1.0, -kInf}) {
    EXPECT_FALSE(fo::score_before(kNaN, x));
    EXPECT_FALSE(fo::total_order_before(kNaN, x));
  }
  EXPECT_TRUE(fo::total_order_before(-kInf, kNaN));
  EXPECT_FALSE(fo::score_before(0.0, -0.0));
  EXPECT_TRUE(fo::total_order_before(0.0, -0.0));
}

}  // namespace

namespace {

TEST(FloatOrder, TotalOrderKeysSortLikeTheStandardOrderAndRoundTrip) {
  // Listed in ascending standard order, so comparing neighbours proves the whole sequence. Here
  // the sign of a NaN counts: the negative one comes first, unlike in the sorts above.
  const double values[]{-kNaN, -kInf, -1.5, -0.0, 0.0, 1e-300, 2.0, kInf, kNaN};
  for (std::size_t i = 0; i + 1 < std::size(values); ++i)
    EXPECT_LT(fo::total_order_key(values[i]), fo::total_order_key(values[i + 1])) << i;
  for (double x : values) {
    const double back = fo::from_total_order_key(fo::total_order_key(x));
    // With == a NaN would never equal itself and -0.0 would pass for 0.0; strong_order tells them
    // apart.
    EXPECT_EQ(std::strong_order(back, x), std::strong_ordering::equal);
  }
}

}  // namespace
