/*
 * Checks the transforms that learn nothing: Normalizer divides each row by its own norm, and
 * Binarizer compares each cell with a threshold. Both are called statically, without a fit.
 */
#include "ml/preprocessing/sample_transforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.hpp"

namespace verided::ml::preprocessing {
namespace {

using namespace testing;

TEST(NormalizerTest, EachNormScalesRowsAndLeavesZeroAndNanNormsAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const core::Matrix x = rows({{3, -4}, {0, 0}, {nan, 2}});
  struct Case {
    NormKind norm;
    std::vector<double> first;
  };
  // For the row (3, −4) the norms are 7, 5 and 4; the maximum is taken over absolute values, and
  // signs survive.
  for (const Case& c : {Case{NormKind::L1, {3.0 / 7, -4.0 / 7}}, Case{NormKind::L2, {0.6, -0.8}},
                        Case{NormKind::Max, {0.75, -1.0}}}) {
    const core::Matrix out = Normalizer::transform(c.norm, x);
    EXPECT_DOUBLE_EQ(out(0, 0), c.first[0]);
    EXPECT_DOUBLE_EQ(out(0, 1), c.first[1]);
    EXPECT_EQ(out(1, 0), 0.0);
    EXPECT_EQ(out(1, 1), 0.0);
  }
  // The max norm passes over NaN; the sums become NaN and leave the row as it was.
  const core::Matrix max = Normalizer::transform(NormKind::Max, x);
  // The norm of (NaN, 2) is 2 here, so the 2 becomes 1 while the NaN cell stays NaN.
  EXPECT_TRUE(std::isnan(max(2, 0)));
  EXPECT_EQ(max(2, 1), 1.0);
  const core::Matrix l2 = Normalizer::transform(NormKind::L2, x);
  EXPECT_EQ(l2(2, 1), 2.0);
}

TEST(NormalizerTest, ReadsStridedViews) {
  const core::Matrix x = rows({{3, 1}, {-4, 1}});
  // The first row of the transposed view is (3, −4), which is not contiguous in x; reading
  // neighbouring cells would take (3, 1) instead.
  const core::Matrix out = Normalizer::transform(NormKind::L2, x.view().transposed());
  EXPECT_DOUBLE_EQ(out(0, 0), 0.6);
  EXPECT_DOUBLE_EQ(out(0, 1), -0.8);
}

TEST(BinarizerTest, StrictlyGreaterAndNanGivesZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(values_of(Binarizer::transform(2.0, rows({{1, 2, 3, nan}}))), (std::vector<double>{0, 0, 1, 0}));
  // Every comparison with NaN is false, so a NaN threshold gives zeros throughout.
  EXPECT_EQ(values_of(Binarizer::transform(nan, rows({{-1, 5}}))), (std::vector<double>{0, 0}));
}

}  // namespace
}  // namespace verided::ml::preprocessing
