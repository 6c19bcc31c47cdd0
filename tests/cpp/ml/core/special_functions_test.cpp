/*
 * Compares the special functions with tabulated values, then pins their behaviour at the ends of
 * their domains. Tolerances follow the size of the expected value: relative where results are
 * tiny, absolute where they may be zero. The functions do not treat NaN alike: the incomplete beta
 * and the two inverse functions pass it on, while the distribution tails turn it into 1.
 */
#include "ml/core/special_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace verided::ml::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Reference values from scipy.special / scipy.stats at the same points.
TEST(SpecialFunctionsTest, LnGammaAtReferencePoints) {
  // The expected values are logarithms of the absolute value of gamma: at -2.5 gamma is about
  // -0.945, and ln 0.945 gives -0.056. The tolerance is relative above 1 and absolute below, since
  // the results at 1 and 2 are exactly zero.
  struct Case {
    double x, expected;
  };
  const Case cases[] = {{0.1, 2.252712651734206},    {0.5, 0.5723649429247},
                        {1.0, 0.0},                  {1.5, -0.12078223763524526},
                        {2.0, 0.0},                  {3.7, 1.428072326665388},
                        {10.0, 12.801827480081469},  {100.5, 361.43554046777757},
                        {1e-3, 6.907178885383853},   {-0.5, 1.2655121234846454},
                        {-2.5, -0.05624371649767401}};
  for (const auto& c : cases) {
    EXPECT_NEAR(ln_gamma(c.x), c.expected, 1e-13 * std::max(1.0, std::fabs(c.expected))) << c.x;
  }
  EXPECT_NEAR(ln_gamma(0.5), std::log(std::sqrt(std::numbers::pi)), 1e-14);
}

TEST(SpecialFunctionsTest, IncompleteBetaAndGammaAtReferencePoints) {
  struct BetaCase {
    double x, a, b, expected;
  };
  const BetaCase betas[] = {{0.2, 2, 3, 0.18080000000000004},
                            {0.5, 0.5, 0.5, 0.5},
                            {0.1, 10, 2, 1.0000000000000005e-09},
                            {0.7, 3, 4, 0.92953}};
  // Purely relative, because the third case is about 1e-9 and an absolute bound of 1e-12 would
  // accept an error of a thousandth of it.
  for (const auto& c : betas) {
    EXPECT_NEAR(regularized_incomplete_beta(c.x, c.a, c.b), c.expected, 1e-12 * c.expected)
        << c.x << " " << c.a << " " << c.b;
  }
  struct GammaCase {
    double a, x, p;
  };
  const GammaCase gammas[] = {{0.5, 0.2, 0.47291074313446196},
                              {2, 1.5, 0.4421745996289252},
                              {5, 9, 0.945036358504895},  // continued-fraction side
                              {3, 2.5, 0.45618688411667035}};
  for (const auto& c : gammas) {
    EXPECT_NEAR(regularized_gamma_p(c.a, c.x), c.p, 1e-12) << c.a << " " << c.x;
    // Q has no table of its own; it is held to being the complement of P at the same point.
    EXPECT_NEAR(regularized_gamma_q(c.a, c.x), 1.0 - c.p, 1e-12) << c.a << " " << c.x;
  }
  EXPECT_EQ(regularized_incomplete_beta(0.0, 2, 3), 0.0);
  EXPECT_EQ(regularized_incomplete_beta(1.0, 2, 3), 1.0);
  EXPECT_TRUE(std::isnan(regularized_incomplete_beta(kNaN, 2, 3)));
}

TEST(SpecialFunctionsTest, DistributionTails) {
  struct FCase {
    double f, d1, d2, expected;
  };
  // With 1 and 1 degrees of freedom, F and 1/F share a distribution, so the tail beyond 1.0 is
  // exactly one half.
  const FCase fs[] = {{1.0, 1, 1, 0.5},
                      {2.5, 3, 10, 0.11903956265827809},
                      {0.3, 5, 7, 0.8981557643278846},
                      {10, 2, 30, 0.0004701849845759996},
                      {4.2, 1, 98, 0.043095894500797614}};
  for (const auto& c : fs) {
    EXPECT_NEAR(f_distribution_sf(c.f, c.d1, c.d2), c.expected, 1e-12 * c.expected) << c.f;
  }
  struct ChiCase {
    double chi2, dof, expected;
  };
  // For 2 degrees of freedom the tail is exp(-chi2 / 2), so 3.0 gives exp(-1.5) = 0.2231.
  const ChiCase chis[] = {{0.5, 1, 0.47950012218695337},
                          {3.0, 2, 0.22313016014842982},
                          {10.0, 4, 0.04042768199451279},
                          {25, 10, 0.005345505487134069},
                          {1.0, 7, 0.9948285365165155}};
  for (const auto& c : chis) {
    EXPECT_NEAR(chi2_sf(c.chi2, c.dof), c.expected, 1e-12 * c.expected) << c.chi2;
  }
  // The bounds: an infinite statistic has no tail, a zero, negative or NaN one all of it.
  for (double s : {kInf, -kInf}) {
    // Negative infinity yields 0 although -1.0 yields 1, so the infinity case has to be decided
    // before the sign.
    EXPECT_EQ(f_distribution_sf(s, 2, 3), 0.0);
    EXPECT_EQ(chi2_sf(s, 2), 0.0);
  }
  for (double s : {0.0, -1.0, kNaN}) {
    EXPECT_EQ(f_distribution_sf(s, 2, 3), 1.0);
    EXPECT_EQ(chi2_sf(s, 2), 1.0);
  }
}

TEST(SpecialFunctionsTest, ChiSquareQuantiles) {
  struct Case {
    double probability, dof, expected;
  };
  // The probability is the lower tail, the opposite side from chi2_sf. With 2 degrees of freedom
  // the quantile is -2 ln(1 - p), so 0.01 gives 0.0201.
  const Case cases[] = {{0.5, 1, 0.454936423119572},   {0.5, 3, 2.3659738843753377},
                        {0.975, 3, 9.348403604496148}, {0.975, 6, 14.44937533544792},
                        {0.975, 20, 34.16960690283833}, {0.01, 2, 0.020100671707002873}};
  for (const auto& c : cases) {
    EXPECT_NEAR(chi2_quantile(c.probability, c.dof), c.expected, 1e-11 * c.expected) << c.dof;
  }
  // Probabilities 0 and 1 map to the ends of the support, 0 and infinity; anything outside [0, 1]
  // has no quantile and gives NaN.
  EXPECT_EQ(chi2_quantile(0.0, 3), 0.0);
  EXPECT_EQ(chi2_quantile(1.0, 3), kInf);
  EXPECT_TRUE(std::isnan(chi2_quantile(1.5, 3)));
  EXPECT_TRUE(std::isnan(chi2_quantile(kNaN, 3)));
}

TEST(SpecialFunctionsTest, InverseNormalCdfInEveryRegion) {
  struct Case {
    double u, expected;
  };
  // The outermost pair is not an exact mirror: 0.9999999 is rounded when stored as a double, and
  // so far out in the tail that tiny shift moves the quantile by about 1e-10.
  const Case cases[] = {{1e-7, -5.1993375821928165}, {0.01, -2.3263478740408408},
                        {0.02425, -1.972961051311885}, {0.2, -0.8416212335729142},
                        {0.5, 0.0},                    {0.8, 0.8416212335729143},
                        {0.99, 2.3263478740408408},    {0.9999999, 5.199337582290661}};
  for (const auto& c : cases) {
    // The approximation's own error bound, unrefined.
    EXPECT_NEAR(inverse_normal_cdf(c.u), c.expected, 1.2e-9 * std::max(1.0, std::fabs(c.expected)))
        << c.u;
  }
  // Stricter than the loop above, which would let the median be off by 1.2e-9; here it must be
  // exactly zero.
  EXPECT_EQ(inverse_normal_cdf(0.5), 0.0);
  EXPECT_EQ(inverse_normal_cdf(0.0), -kInf);
  EXPECT_EQ(inverse_normal_cdf(1.0), kInf);
  EXPECT_TRUE(std::isnan(inverse_normal_cdf(kNaN)));
  EXPECT_TRUE(std::isnan(inverse_normal_cdf(1.5)));
}

}  // namespace
}  // namespace verided::ml::core
