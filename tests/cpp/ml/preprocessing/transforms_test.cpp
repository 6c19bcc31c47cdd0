#include "ml/preprocessing/transforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "test_support.hpp"

namespace verided::ml::preprocessing {
namespace {

using namespace testing;

TEST(PowerTransformerTest, OneValueTransforms) {
  const double e = std::numbers::e;
  struct Case {
    bool box_cox;
    double v, lambda, expected;
  };
  const Case cases[] = {{false, 3, 1, 3},           {false, -3, 1, -3},
                        {false, e - 1, 0, 1},       {false, -1, 2, -std::log(2.0)},
                        {false, 3, 0.5, 2},         {false, -3, 3, -(1.0 - 0.25) / -1.0 * -1.0},
                        {true, e, 0, 1},            {true, 4, 0.5, 2},
                        {true, 7.5, 1, 6.5},        {true, 2, 1e-11, std::log(2.0)}};
  for (const auto& c : cases) {
    const double got = c.box_cox ? box_cox(c.v, c.lambda) : yeo_johnson(c.v, c.lambda);
    EXPECT_NEAR(got, c.expected, 1e-12) << c.box_cox << " " << c.v << " " << c.lambda;
  }
  EXPECT_EQ(yeo_johnson_neg_log_likelihood({2, 2, 2}, 0.5), std::numeric_limits<double>::infinity());
}

TEST(PowerTransformerTest, LambdaSearchAndStandardising) {
  // Powers of two under Box-Cox: their logarithms are evenly spaced, so the likelihood
  // peaks at λ = 0 and the output is ln x (to the search's tolerance).
  const Matrix powers = column({1, 2, 4, 8, 16, 32, 64, 128});
  auto fitted = PowerTransformer{PowerMethod::BoxCox, false}.fit(powers);
  ASSERT_TRUE(fitted);
  EXPECT_LT(std::fabs(fitted->lambdas[0]), 1e-7);
  auto out = fitted->transform(powers);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(out->values()[i], i * std::log(2.0), 1e-5);

  // Values far from zero with little spread: the likelihood peaks far beyond the grid's
  // [-5, 5], where the search walks on. Box-Cox's peak is scipy's Brent optimum (its powers of
  // about 100^-21 all lie within rounding of 1, so its objective works from ln x); this
  // Yeo-Johnson likelihood keeps rising until the powers leave the double range, and the
  // search goes at least as far as scikit-learn's Brent search stops (44.2531).
  struct Far {
    PowerMethod method;
    std::vector<double> values;
    double reference;
  };
  const Far far[] = {
      {PowerMethod::YeoJohnson,
       {101.0, 100.8, 100.9, 100.5, 101.1, 99.2, 100.7, 101.0, 100.2, 100.95},
       44.2531},
      {PowerMethod::BoxCox,
       {100.4, 99.3, 100.9, 100.2, 99.7, 100.6, 100.1, 99.9, 101.3, 100.0},
       -21.1712},
  };
  for (const Far& c : far) {
    auto peak = PowerTransformer{c.method, false}.fit(column(c.values));
    ASSERT_TRUE(peak);
    const double l = peak->lambdas[0];
    const auto objective = [&](double at) {
      return c.method == PowerMethod::BoxCox ? box_cox_neg_log_likelihood(c.values, at)
                                             : yeo_johnson_neg_log_likelihood(c.values, at);
    };
    EXPECT_LE(objective(l), objective(c.reference));
    EXPECT_LE(objective(l), objective(l - 1e-3));
    EXPECT_LE(objective(l), objective(l + 1e-3));
    if (c.method == PowerMethod::BoxCox) EXPECT_NEAR(l, c.reference, 1e-3);
  }

  // A constant column and a single row keep λ = 1; standardised constant output is 0.
  auto constant = PowerTransformer{}.fit(rows({{3, 1}, {3, 5}, {3, 2}}));
  EXPECT_EQ(constant->lambdas[0], 1.0);
  EXPECT_EQ(constant->std[0], 1.0);
  EXPECT_EQ(constant->transform(rows({{3, 1}}))->values()[0], 0.0);
  EXPECT_EQ(PowerTransformer{}.fit(rows({{3, -4}}))->lambdas, (std::vector<double>{1, 1}));

  // Standardised output has mean 0 and population std 1 on the training data.
  const Matrix skewed = column({0.1, 0.5, 1, 2, 4, 9, 20, 55});
  auto standard = PowerTransformer{}.fit(skewed);
  auto z = standard->transform(skewed);
  double mean = 0, squares = 0;
  for (double v : z->values()) mean += v / 8;
  for (double v : z->values()) squares += (v - mean) * (v - mean) / 8;
  EXPECT_NEAR(mean, 0.0, 1e-12);
  EXPECT_NEAR(squares, 1.0, 1e-12);

  const Matrix with_zero = column({0, 1, 2});
  EXPECT_EQ(error_of(PowerTransformer{PowerMethod::BoxCox}.fit(with_zero)),
            "invalid input: Box-Cox requires strictly positive values");
  EXPECT_TRUE(PowerTransformer{PowerMethod::YeoJohnson}.fit(with_zero));
  EXPECT_EQ(error_of(PowerTransformer{}.fit(column({1, kNaN}))), kNaNText);
  EXPECT_EQ(error_of(PowerTransformer{}.fit(Matrix(0, 1))), "invalid input: X has 0 samples");
  EXPECT_EQ((PowerTransformer{PowerMethod::YeoJohnson, false}.fit(Matrix(0, 1))->lambdas[0]), 1.0);
  EXPECT_EQ(error_of(standard->transform(Matrix(1, 2))),
            "dimension mismatch: expected 1 features, got 2 features");
}

TEST(PowerTransformerTest, YeoJohnsonFollowsTheRowsScale) {
  // One column at the scales of the reference's fits (scikit-learn's λ and output): on rows of
  // 1e-16 and 1e-20 the best λ is of order 1/scale, so λ·scale is the same on both; on rows of
  // 1e154 the transformed squares overflow, and the answer is still a standardised column.
  const std::vector<double> values = {0.3, -1.2, 2.5, 0.8, -0.4, 1.9, 3.1, -0.7, 0.1, 1.4};
  struct Case {
    double scale, lambda_times_scale;
    std::vector<double> first_outputs;
  };
  const Case cases[] = {
      {1.0, 0.693061534489889, {-0.24252386, -1.66852744, 1.21816799}},
      {1e-16, -0.11528423135090532, {-0.2919047, -1.5881602, 1.2463205}},
      {1e-20, -0.1152842342013791, {-0.29190469, -1.5881602, 1.2463205}},
  };
  for (const Case& c : cases) {
    std::vector<double> scaled;
    for (double v : values) scaled.push_back(v * c.scale);
    const Matrix x = column(scaled);
    auto fitted = PowerTransformer{}.fit(x);
    ASSERT_TRUE(fitted);
    EXPECT_NEAR(fitted->lambdas[0] * c.scale, c.lambda_times_scale, 1e-5) << c.scale;
    auto out = fitted->transform(x);
    for (std::size_t i = 0; i < c.first_outputs.size(); ++i)
      EXPECT_NEAR(out->values()[i], c.first_outputs[i], 1e-5) << c.scale;
  }

  std::vector<double> huge;
  for (double v : values) huge.push_back(v * 1e154);
  auto fitted = PowerTransformer{}.fit(column(huge));
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(fitted->lambdas[0], 1.0, 0.01);
  auto out = fitted->transform(column(huge));
  double mean = 0, squares = 0;
  for (double v : out->values()) mean += v / 10;
  for (double v : out->values()) squares += (v - mean) * (v - mean) / 10;
  EXPECT_NEAR(mean, 0.0, 1e-9);
  EXPECT_NEAR(squares, 1.0, 1e-9);
  EXPECT_GT(out->values()[6], out->values()[2]);  // the order of the rows is kept
}

TEST(QuantileTransformerTest, UniformAndNormalOutputs) {
  const Matrix x = column({1, 2, 3, 4, 5});
  auto fitted = QuantileTransformer{}.fit(x);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->references, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(fitted->quantiles[0], (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(values_of(*fitted->transform(column({2.5, 0, 9}))), (std::vector<double>{0.375, 0, 1}));
  auto three = QuantileTransformer{3}.fit(x);
  EXPECT_EQ(three->quantiles[0], (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(three->transform(column({2}))->values()[0], 0.25);
  // A constant column: at or below the constant the first reference, above it the last.
  auto constant = QuantileTransformer{}.fit(column({7, 7, 7}));
  EXPECT_EQ(values_of(*constant->transform(column({7, 3, 8}))), (std::vector<double>{0, 0, 1}));

  auto normal = QuantileTransformer{1000, OutputDistribution::Normal}.fit(x);
  auto z = normal->transform(column({3, 5, 1}));
  EXPECT_EQ(z->values()[0], 0.0);
  EXPECT_NEAR(z->values()[1], 5.199337582290661, 1e-8);
  EXPECT_NEAR(z->values()[2], -5.1993375821928165, 1e-8);

  // One row: a single reference 0. No quantiles or no rows would map every value to 0.5: both
  // are refused, as the reference refuses them.
  EXPECT_EQ(QuantileTransformer{}.fit(column({4}))->transform(column({9}))->values()[0], 0.0);
  EXPECT_EQ(error_of(QuantileTransformer{0}.fit(column({1, 2, 3, 4}))),
            "invalid parameter `n_quantiles`: must be >= 1");
  EXPECT_EQ(error_of(QuantileTransformer{10}.fit(Matrix(0, 1))), "invalid input: X has 0 samples");
  EXPECT_EQ(error_of(QuantileTransformer{}.fit(rows({{1, 2}}))->transform(Matrix(1, 3))),
            "dimension mismatch: expected 2 features, got 3 features");
}

TEST(PolynomialFeaturesTest, TermsInDepthFirstOrder) {
  struct Case {
    PolynomialFeatures config;
    std::vector<double> row, expected;
  };
  const Case cases[] = {
      {{2, false, true}, {2, 3}, {1, 2, 6, 4, 3, 9}},
      {{2, true, false}, {2, 3}, {2, 6, 3}},
      {{1, false, true}, {2, 3}, {1, 2, 3}},
      {{3, false, true}, {2}, {1, 2, 4, 8}},
      // 1, x0, x0x1, x0x2, x0², x1, x1x2, x1², x2, x2²
      {{2, false, true}, {2, 3, 5}, {1, 2, 6, 10, 4, 3, 15, 9, 5, 25}},
      {{5, true, true}, {2, 3, 5}, {1, 2, 6, 30, 10, 3, 15, 5}},
      {{2, false, true}, {}, {1}},
      {{2, false, false}, {}, {}},
  };
  for (const auto& c : cases) {
    const Matrix x = c.row.empty() ? Matrix(2, 0) : rows({c.row});
    auto fitted = c.config.fit(x);
    ASSERT_TRUE(fitted);
    auto out = fitted->transform(x);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->cols(), c.expected.size());
    EXPECT_EQ(out->cols(), *polynomial_output_count(x.cols(), c.config.degree,
                                                    c.config.interaction_only, c.config.include_bias));
    if (!c.row.empty()) EXPECT_EQ(values_of(*out), c.expected);
  }
  // Values are never read at fit.
  EXPECT_TRUE(PolynomialFeatures{}.fit(rows({{kNaN}})));
  EXPECT_EQ(error_of(PolynomialFeatures{0}.fit(Matrix(1, 1))),
            "invalid parameter `degree`: must be >= 1");
  EXPECT_EQ(error_of(PolynomialFeatures{}.fit(Matrix(1, 2))->transform(Matrix(1, 3))),
            "dimension mismatch: expected 2 features, got 3 features");
}

TEST(PolynomialFeaturesTest, RefusesOutputsTooWideToHold) {
  // Counted before anything is built: C(1000 + 10, 10) − 1 is far beyond the limit, and a
  // degree near the top of the range overflows the count itself.
  EXPECT_FALSE(polynomial_output_count(1000, std::numeric_limits<std::size_t>::max() - 5, false, true));
  const std::string text =
      "invalid parameter `degree`: gives more than 2147483647 output features for 1000 input "
      "features";
  EXPECT_EQ(error_of(PolynomialFeatures{10}.fit(Matrix(1, 1000))), text);
  EXPECT_EQ(error_of(PolynomialFeatures{std::numeric_limits<std::size_t>::max()}.fit(Matrix(1, 1000))),
            text);
  // A degree far above the column count with interaction_only stays small.
  EXPECT_EQ(*polynomial_output_count(3, std::numeric_limits<std::size_t>::max(), true, false), 7u);
  EXPECT_EQ(*polynomial_output_count(40, 3, false, true), 12341u);
}

}  // namespace
}  // namespace verided::ml::preprocessing
