/*
 * Compares four covariance estimators with slow reference versions written straight from the
 * definitions. The tests draw on one seeded sample with two planted outliers, and small matrix
 * helpers check that a reported covariance and precision are inverses of each other. Refusals come
 * first, then the empirical and shrunk estimates, the graphical lasso at its limits, and the
 * robust estimate, which must leave the outliers out. The limits matter as much as the ordinary
 * cases: zero penalty, zero iterations, one feature, identical rows and no features at all.
 */
#include "ml/misc/covariance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/core/rng.hpp"

namespace verided::ml::misc {
namespace {

// 12 × 3 correlated sample with two gross outliers in the last rows.
Matrix sample() {
  // The seed and the order of the draws fix the sample; adding or moving a draw changes the
  // numbers that the later tests see.
  auto rng = core::make_rng(7);
  Matrix x(12, 3);
  for (std::size_t i = 0; i < 12; ++i) {
    const double z = core::draws::standard_normal(rng);
    x(i, 0) = z + 0.1 * core::draws::standard_normal(rng);
    x(i, 1) = 0.5 * z + core::draws::standard_normal(rng);
    x(i, 2) = core::draws::standard_normal(rng) + 1.0;
  }
  // The outliers sit in different columns, rows 10 and 11, and the robust tests refer to them by
  // these indices.
  x(10, 0) = 40.0;
  x(11, 2) = -35.0;
  return x;
}

// The unbiased covariance by its definition, for comparing against.
Matrix reference_covariance(const Matrix& x, bool centred_at_zero) {
  // The divisor is n - 1 in both modes, also when the mean is taken as zero and nothing is
  // estimated from the data.
  const std::size_t n = x.rows(), p = x.cols();
  std::vector<double> mean(p, 0.0);
  if (!centred_at_zero) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < p; ++j) mean[j] += x(i, j) / static_cast<double>(n);
  }
  Matrix s(p, p);
  for (std::size_t a = 0; a < p; ++a)
    for (std::size_t b = 0; b < p; ++b)
      for (std::size_t i = 0; i < n; ++i)
        s(a, b) += (x(i, a) - mean[a]) * (x(i, b) - mean[b]) / static_cast<double>(n - 1);
  return s;
}

// The ASSERT lines need a void function and leave only this helper, so a caller goes on after a
// shape mismatch.
void expect_near(const Matrix& a, const Matrix& b, double tol, const char* what) {
  ASSERT_EQ(a.rows(), b.rows()) << what;
  ASSERT_EQ(a.cols(), b.cols()) << what;
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    EXPECT_NEAR(a.values()[i], b.values()[i], tol) << what << " entry " << i;
  }
}

// Plain matrix product; a.cols() must equal b.rows(). The sums build on the zeros of a new Matrix.
Matrix product(const Matrix& a, const Matrix& b) {
  Matrix out(a.rows(), b.cols());
  for (std::size_t i = 0; i < a.rows(); ++i)
    for (std::size_t j = 0; j < b.cols(); ++j)
      for (std::size_t k = 0; k < a.cols(); ++k) out(i, j) += a(i, k) * b(k, j);
  return out;
}

Matrix identity(std::size_t p) {
  Matrix out(p, p);
  for (std::size_t i = 0; i < p; ++i) out(i, i) = 1.0;
  return out;
}

TEST(CovarianceTest, RefusalsInTheirOrder) {
  // Both matrices have a single row, so each is also too small; which message comes back shows
  // which check runs first.
  Matrix one(1, 2, 1.0), with_nan(1, 2, std::numeric_limits<double>::quiet_NaN());
  const Matrix x = sample();
  GraphicalLassoConfig negative;
  negative.alpha = -0.1;
  MinCovDetConfig fraction;
  struct Case {
    std::string got, expected;
  };
  // Turns results of different types into one comparable string, "ok" for success.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  // The order under test: NaN is reported before the sample count, since with_nan also has one
  // row, and the sample count before alpha, since the negative alpha is named only once there are
  // enough rows.
  std::vector<Case> cases = {
      {text(fit_empirical_covariance({}, one)),
       "invalid input: EmpiricalCovariance requires at least 2 samples"},
      {text(fit_ledoit_wolf({}, one)), "invalid input: LedoitWolf requires at least 2 samples"},
      {text(fit_graphical_lasso(negative, one)),
       "invalid input: GraphicalLasso requires at least 2 samples"},
      {text(fit_graphical_lasso(negative, x)), "invalid parameter `alpha`: must be >= 0"},
      {text(fit_ledoit_wolf({}, with_nan)),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {text(fit_min_cov_det({}, Matrix(3, 3, 1.0))),
       "invalid input: MinCovDet requires n_samples (3) >= n_features + 1 (4)"},
  };
  // NaN compares false with both bounds, so it is refused only if the check asks for being inside
  // the range rather than outside it.
  for (double f : {0.4, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    fraction.support_fraction = f;
    cases.push_back({text(fit_min_cov_det(fraction, x)),
                     "invalid parameter `support_fraction`: must be in [0.5, 1.0]"});
  }
  // Both ends of the range are allowed.
  for (double f : {0.5, 1.0}) {
    fraction.support_fraction = f;
    cases.push_back({text(fit_min_cov_det(fraction, x)), "ok"});
  }
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(CovarianceTest, EmpiricalAndShrunk) {
  const Matrix x = sample();
  for (bool centred : {false, true}) {
    const auto fitted = fit_empirical_covariance({centred}, x);
    ASSERT_TRUE(fitted);
    expect_near(fitted->covariance, reference_covariance(x, centred), 1e-12, "empirical");
    // The product with the precision tests the inverse without a second inversion routine.
    expect_near(product(fitted->covariance, fitted->precision), identity(3), 1e-9, "inverse");
    if (centred) EXPECT_EQ(fitted->location, std::vector<double>(3, 0.0));
  }

  // Shrinkage by its definition: the row-by-row sum the fit avoids forming.
  const Matrix s = reference_covariance(x, false);
  const auto empirical = *fit_empirical_covariance({}, x);
  // Ledoit-Wolf shrinks S towards mu times the identity, where mu is the mean of the diagonal,
  // trace(S) / 3.
  const double mu = (s(0, 0) + s(1, 1) + s(2, 2)) / 3;
  double d2 = 0, b2 = 0;
  // d2 is the squared distance of S from that target, divided by the 3 features.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) d2 += std::pow(s(i, j) - (i == j ? mu : 0.0), 2) / 3;
  for (std::size_t r = 0; r < x.rows(); ++r)
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) {
        const double xi = x(r, i) - empirical.location[i], xj = x(r, j) - empirical.location[j];
        // b2 measures how far the outer product of each row strays from S. The divisor is n
        // squared times p, here 12 * 12 * 3.
        b2 += std::pow(xi * xj - s(i, j), 2) / (12.0 * 12.0 * 3.0);
      }
  const double shrinkage = std::clamp(b2 / d2, 0.0, 1.0);
  // The block size may change how the sums are split but not their result: 1 is the smallest, and
  // 1000 exceeds both the 12 rows and the 3 columns.
  for (std::uint64_t block : {std::uint64_t{1}, std::uint64_t{1000}}) {
    const auto lw = fit_ledoit_wolf({block, false}, x);
    ASSERT_TRUE(lw);
    EXPECT_NEAR(lw->shrinkage, shrinkage, 1e-12);
    Matrix expected = s;
    // The estimate is (1 - shrinkage) * S + shrinkage * mu * I: the off-diagonal entries only
    // shrink, while the trace stays the same.
    for (double& v : expected.values()) v *= 1 - shrinkage;
    for (std::size_t i = 0; i < 3; ++i) expected(i, i) += shrinkage * mu;
    expect_near(lw->covariance, expected, 1e-12, "shrunk");
  }

  // Identical rows: nothing to shrink towards, full shrinkage onto a zero matrix.
  const auto flat = fit_ledoit_wolf({}, Matrix(5, 2, 3.0));
  ASSERT_TRUE(flat);
  // Both b2 and d2 are 0 here, so their quotient would be NaN; the fit must settle on 1 instead.
  EXPECT_EQ(flat->shrinkage, 1.0);
  EXPECT_EQ(flat->covariance, Matrix(2, 2, 0.0));
  // A zero matrix has no inverse; the precision is reported as zero and the fit still succeeds.
  EXPECT_EQ(flat->precision, Matrix(2, 2, 0.0));
}

TEST(CovarianceTest, GraphicalLassoLimits) {
  const Matrix x = sample();
  const Matrix s = reference_covariance(x, false);
  GraphicalLassoConfig config;

  config.alpha = 0.0;
  auto plain = fit_graphical_lasso(config, x);
  ASSERT_TRUE(plain);
  // Without a penalty the answer is the plain inverse, so no sweep is counted.
  EXPECT_EQ(plain->n_iter, 0u);
  expect_near(product(plain->covariance, plain->precision), identity(3), 1e-9, "alpha 0");

  config.alpha = 0.2;
  config.max_iter = 0;
  auto untouched = fit_graphical_lasso(config, x);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->n_iter, 0u);
  // With no sweep allowed the precision keeps its identity start, although the covariance already
  // carries the diagonal of S.
  EXPECT_EQ(untouched->precision, identity(3));
  EXPECT_NEAR(untouched->covariance(1, 1), s(1, 1), 1e-12);  // the diagonal is not penalised

  config.max_iter = 7;
  config.tol = 0.0;
  // A tolerance of 0 keeps the fit from stopping early, so the count equals the limit.
  EXPECT_EQ(fit_graphical_lasso(config, x)->n_iter, 7u);

  config.max_iter = 100;
  config.tol = 1e-4;
  Matrix single(6, 1);
  // The values 0, 1, 4, 9, 16, 25 have the mean 55/6 and the variance 474.83 / 5, about 94.97. One
  // feature has no off-diagonal entry to penalise, so the precision is exactly the reciprocal,
  // about 0.0105.
  for (std::size_t i = 0; i < 6; ++i) single(i, 0) = static_cast<double>(i * i);
  const auto one = fit_graphical_lasso(config, single);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->n_iter, 1u);
  EXPECT_DOUBLE_EQ(one->precision(0, 0), 1.0 / reference_covariance(single, false)(0, 0));

  // A converged sparse fit: W stays symmetric with S's diagonal, and the zero pattern of
  // Theta is the lasso's.
  config.alpha = 0.05;
  config.max_iter = 200;
  const auto sparse = fit_graphical_lasso(config, x);
  ASSERT_TRUE(sparse);
  // Staying below the limit shows that the tolerance of 1e-4 ended the fit.
  EXPECT_LT(sparse->n_iter, 200u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(sparse->covariance(i, i), s(i, i), 1e-12);
    for (std::size_t j = 0; j < 3; ++j)
      EXPECT_DOUBLE_EQ(sparse->covariance(i, j), sparse->covariance(j, i));
  }
  // The bound is far wider than the 1e-9 at alpha 0, because an iterative fit stops near the
  // solution rather than on it.
  expect_near(product(sparse->covariance, sparse->precision), identity(3), 1e-2, "W Θ ≈ I");
}

TEST(CovarianceTest, MinCovDetSubsets) {
  const Matrix x = sample();
  MinCovDetConfig config;
  config.random_state = 3;
  const auto robust = fit_min_cov_det(config, x);
  ASSERT_TRUE(robust);
  // h = ceil((12 + 3 + 1) / 2) = 8 samples in the raw support, and the two outliers are left
  // out of it and of the reweighted support.
  EXPECT_EQ(std::count(robust->raw_support.begin(), robust->raw_support.end(), true), 8);
  for (const auto* flags : {&robust->raw_support, &robust->support}) {
    EXPECT_FALSE((*flags)[10]);
    EXPECT_FALSE((*flags)[11]);
  }
  // dist holds squared distances under the reported location and precision.
  const auto under_fit = mahalanobis(x, robust->location, robust->precision);
  ASSERT_EQ(robust->dist.size(), 12u);
  // Outliers have very large distances, so the tolerance grows with the value.
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_NEAR(robust->dist[i], under_fit[i] * under_fit[i], 1e-9 * (1.0 + robust->dist[i]));
  // The same seed must repeat the subset search exactly, hence equality without a tolerance.
  const auto again = fit_min_cov_det(config, x);
  EXPECT_EQ(again->covariance, robust->covariance);
  EXPECT_EQ(again->location, robust->location);
  EXPECT_EQ(again->precision, robust->precision);

  config.assume_centered = true;
  const auto centred = fit_min_cov_det(config, x);
  // Assuming centred data pins both the raw and the reweighted location to zero.
  EXPECT_EQ(centred->location, std::vector<double>(3, 0.0));
  EXPECT_EQ(centred->raw_location, std::vector<double>(3, 0.0));
  EXPECT_EQ(centred->raw_support, robust->raw_support);

  config.assume_centered = false;
  config.support_fraction = 1.0;
  const auto all = fit_min_cov_det(config, x);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->raw_support, std::vector<bool>(12, true));
  // The raw estimate of every row divides by n; the search's ridge stays out of it. The
  // reweighting still drops the outliers.
  Matrix whole = reference_covariance(x, false);
  // reference_covariance divides by 11; the factor 11/12 turns that into a division by 12.
  for (double& v : whole.values()) v *= 11.0 / 12.0;
  expect_near(all->raw_covariance, whole, 1e-12, "whole sample");
  EXPECT_FALSE(all->support[10]);
  EXPECT_FALSE(all->support[11]);

  // With no features the quadratic form is an empty sum, so each of the two rows gets 0.
  const std::vector<double> distances = mahalanobis(Matrix(2, 0), {}, Matrix(0, 0));
  EXPECT_EQ(distances, (std::vector<double>{0.0, 0.0}));
  Matrix point(1, 2);
  point(0, 0) = 3.0;
  point(0, 1) = 4.0;
  // The distance is the root of the form: sqrt(9 + 16) = 5.
  EXPECT_DOUBLE_EQ(mahalanobis(point, {0.0, 0.0}, identity(2))[0], 5.0);
  Matrix negative = identity(2);
  for (double& v : negative.values()) v = -v;
  // The form is -25 here; it is floored at 0 before the root, which would otherwise give NaN.
  EXPECT_EQ(mahalanobis(point, {0.0, 0.0}, negative)[0], 0.0);
}

}  // namespace
}  // namespace verided::ml::misc
