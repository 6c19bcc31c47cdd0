/*
 * Checks FastICA and FactorAnalysis against data with a known answer, then at their limits. A
 * config object holds the parameters, its fit returns either a fitted state or an error, and a
 * static transform takes that state with new rows, so a result is asserted before it is
 * dereferenced in the main checks. The recovery tests build data from known sources or loadings
 * and allow for the sign, and for FastICA also the order, that such models leave open. A further
 * test raises a shared interrupt flag around several fits, and the refusal tables compare exact
 * error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "decomposition_test_support.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/decomposition/factor_analysis.hpp"
#include "ml/decomposition/fastica.hpp"
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

// Two independent non-Gaussian sources (a square wave and a uniform draw) mixed into three
// columns.
struct Mixed {
  Matrix sources, x;
};
// Row i of x is row i of sources times the 2×3 mix, plus 2. Sources (1, 0.5) give 1 + 0.2 + 2 =
// 3.2, 0.5 − 0.6 + 2 = 1.9 and −0.3 + 0.4 + 2 = 2.1. The added 2 gives the columns an offset that
// the fit has to remove, and the three columns vary in two directions only, so two components are
// enough.
Mixed mixed_sources(std::size_t n) {
  auto rng = core::make_rng(81);
  Mixed out{Matrix(n, 2), Matrix(n, 3)};
  const double mix[2][3] = {{1.0, 0.5, -0.3}, {0.4, -1.2, 0.8}};
  for (std::size_t i = 0; i < n; ++i) {
    // At i = 0 the sine is exactly 0, which is not above 0, so the square wave starts at −1.
    out.sources(i, 0) = std::sin(0.37 * static_cast<double>(i)) > 0 ? 1.0 : -1.0;
    out.sources(i, 1) = 2.0 * core::draws::uniform_f64(rng) - 1.0;
    for (std::size_t j = 0; j < 3; ++j) {
      out.x(i, j) = out.sources(i, 0) * mix[0][j] + out.sources(i, 1) * mix[1][j] + 2.0;
    }
  }
  return out;
}

// Absolute Pearson correlation of one column of each matrix. It ignores sign, scale and offset,
// which is what comparing ICA sources needs, since a source can come back negated or rescaled.
// Both matrices need the same number of rows, and a constant column gives 0/0, which is NaN.
double abs_correlation(const Matrix& a, std::size_t ca, const Matrix& b, std::size_t cb) {
  const std::size_t n = a.rows();
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ma += a(i, ca) / n;
    mb += b(i, cb) / n;
  }
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sab += (a(i, ca) - ma) * (b(i, cb) - mb);
    saa += (a(i, ca) - ma) * (a(i, ca) - ma);
    sbb += (b(i, cb) - mb) * (b(i, cb) - mb);
  }
  return std::abs(sab) / std::sqrt(saa * sbb);
}

TEST(FastIca, RecoversIndependentSourcesByEitherApproach) {
  const Mixed data = mixed_sources(400);
  for (auto approach : {FastIcaApproach::Symmetric, FastIcaApproach::Deflation}) {
    FastICA config{.n_components = 2, .random_state = 5, .approach = approach};
    auto fitted = config.fit(data.x);
    ASSERT_TRUE(fitted) << error_text(fitted);
    // 200 is the default max_iter, so a smaller count means the loop stopped by its tolerance and
    // not by running out of iterations.
    EXPECT_LT(fitted->n_iter, 200u);
    auto z = FastICA::transform(*fitted, data.x);
    ASSERT_TRUE(z);
    // Each source matches one recovered column almost perfectly.
    for (std::size_t s = 0; s < 2; ++s) {
      // The order of recovered columns is arbitrary, so each source is held against both and the
      // better match counts.
      const double best = std::max(abs_correlation(data.sources, s, *z, 0),
                                   abs_correlation(data.sources, s, *z, 1));
      EXPECT_GT(best, 0.99) << static_cast<int>(approach) << " source " << s;
    }
    // Exact equality holds because the same random_state gives the same start; a fit that drew
    // from unseeded state would fail here.
    EXPECT_EQ(config.fit(data.x)->components, fitted->components);
    EXPECT_EQ(fitted->mixing.rows(), 3u);
  }
}

// An interrupt request is seen in every long part of these fits: both FastICA loops (the
// deflation one had no check), and the blocks of the tall SVD their whitening starts with.
// The same calls without the request succeed.
TEST(FastIca, StopOnAnInterruptRequestInEveryLongPart) {
  const Mixed data = mixed_sources(400);
  const Matrix tall = gaussian_data(5000, 3, 7);
  FastICA symmetric{.n_components = 2, .random_state = 5};
  // With whiten=false the component count must equal the number of columns, hence 3 here against 2
  // for the symmetric config.
  FastICA deflation{.n_components = 3, .random_state = 5, .approach = FastIcaApproach::Deflation, .whiten = false};
  FactorAnalysis factors{.n_components = 1};
  // The parts return different fitted types. Reducing each to an optional error, empty on success,
  // lets one vector hold them and one comparison check them.
  const auto error_of = [](const auto& result) {
    return result ? std::optional<MlError>() : std::optional<MlError>(result.error());
  };
  const std::vector<std::function<std::optional<MlError>()>> parts{
      [&] { return error_of(symmetric.fit(data.x)); }, [&] { return error_of(deflation.fit(data.x)); },
      [&] { return error_of(symmetric.fit(tall)); },   [&] { return error_of(factors.fit(tall)); },
      [&] { return error_of(linalg::svd(tall)); },
  };
  // The flag is raised before the scope opens, so a part need only reach its first check to stop.
  // It is shared with the scope, which is why the later store(false) is seen without opening a new
  // one.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  {
    core::InterruptScope scope(flag);
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i](), core::interrupted_error(0)) << i;
    // Clearing the flag inside the same scope shows that the errors came from the request and not
    // from the data or the configs.
    flag->store(false);
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i](), std::nullopt) << i;
  }
}

TEST(FastIca, ShapesLimitsAndRefusals) {
  // Three rows can give at most three whitening directions, yet four components are asked for. The
  // whitening matrix shrinks to 3 rows while components stays 4×5, so code that uses both must not
  // assume equal row counts.
  auto wide = FastICA{.n_components = 4, .random_state = 1}.fit(gaussian_data(3, 5, 2));
  ASSERT_TRUE(wide) << error_text(wide);
  EXPECT_EQ(wide->whitening->rows(), 3u);
  EXPECT_EQ(wide->components.rows(), 4u);
  EXPECT_EQ(wide->components.cols(), 5u);
  EXPECT_EQ(FastICA::transform(*wide, gaussian_data(2, 5, 3))->cols(), 4u);
  // Zero iterations is a valid request and still yields a usable state; the transform refusal
  // below runs on it.
  auto none = FastICA{.random_state = 1, .max_iter = 0}.fit(gaussian_data(10, 3, 2));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->n_iter, 0u);
  struct Case {
    FastICA config;
    Matrix x;
    const char* text;
  };
  // Order matters in the first case: its single row also breaks the two-sample rule, but the NaN
  // is reported, so the value check comes first.
  const Case cases[] = {
      {{},
       testing::rows_of(1, 2, {std::nan(""), 1}),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {{.n_components = 1},
       gaussian_data(1, 3, 1),
       "invalid input: FastICA requires at least 2 samples"},
      {{.n_components = 5},
       gaussian_data(4, 3, 1),
       "invalid parameter `n_components`: must be <= n_features (3), got 5"},
      {{.n_components = 2, .whiten = false},
       gaussian_data(4, 3, 1),
       "invalid parameter `n_components`: must equal n_features when whiten=false"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x)), c.text);
  EXPECT_EQ(error_text(FastICA::transform(*none, gaussian_data(1, 4, 1))),
            "dimension mismatch: expected 3 features, got 4 features");
  // An unset n_components is left out of the map, and setting it adds a third entry.
  EXPECT_EQ(FastICA{}.params(), (core::ParamMap{{"max_iter", std::int64_t{200}}, {"tol", 1e-4}}));
  EXPECT_EQ(FastICA{.n_components = 3}.params().size(), 3u);
}

// The dense form −n/2·(p·ln 2π + ln det Σ + trace(Σ⁻¹·S)).
double dense_log_likelihood(const Matrix& xc, const Matrix& w, const std::vector<double>& psi) {
  // Builds Σ = W·Wᵀ + diag(psi) and S = xcᵀ·xc / n entry by entry, as a slow but direct reference
  // for the library's likelihood. The rows must already be centred, and w is laid out features by
  // factors. The += sums rely on a new Matrix starting at zero.
  const std::size_t n = xc.rows(), p = xc.cols();
  Matrix sigma(p, p), s(p, p);
  for (std::size_t a = 0; a < p; ++a) {
    for (std::size_t b = 0; b < p; ++b) {
      for (std::size_t c = 0; c < w.cols(); ++c) sigma(a, b) += w(a, c) * w(b, c);
      for (std::size_t i = 0; i < n; ++i) s(a, b) += xc(i, a) * xc(i, b) / n;
    }
    sigma(a, a) += psi[a];
  }
  // Positive noise variances make Σ positive definite, so the pseudo-inverse equals the inverse
  // and the log of the determinant below is defined.
  const Matrix inverse = *linalg::pinv(sigma);
  double trace = 0.0;
  for (std::size_t a = 0; a < p; ++a) {
    // The trace of a product is the sum of inverse(a, b)·s(b, a), so the product itself is never
    // formed.
    for (std::size_t b = 0; b < p; ++b) trace += inverse(a, b) * s(b, a);
  }
  return -0.5 * n * (p * std::log(2 * M_PI) + std::log(*linalg::det(sigma)) + trace);
}

TEST(FactorAnalysis, EmFindsTheFactorAndItsLikelihoodIsTheDenseOne) {
  // One factor loading (2, −1, 0.5, 1) plus noise of variance 0.04.
  const Matrix z = gaussian_data(300, 1, 82), noise = gaussian_data(300, 4, 83);
  const double loading[4] = {2.0, -1.0, 0.5, 1.0};
  Matrix x(300, 4);
  for (std::size_t i = 0; i < 300; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      // The noise column has 0.5·j subtracted and is divided by 1 + j before the factor 0.2; for j
      // = 2 that is 0.2·(noise − 1)/3. The variance 0.2² = 0.04 holds when the scaled column has
      // unit variance.
      x(i, j) = z(i, 0) * loading[j] + 0.2 * (noise(i, j) - 0.5 * j) / (1.0 + j);
    }
  }
  auto fitted = FactorAnalysis{.n_components = 1, .tol = 1e-8}.fit(x);
  ASSERT_TRUE(fitted) << error_text(fitted);
  // W and −W give the same W·Wᵀ, so the fit may return either. The sign of the first loading,
  // which is 2 in the data, settles it for all four.
  const double sign = fitted->components(0, 0) > 0 ? 1.0 : -1.0;
  for (std::size_t j = 0; j < 4; ++j) {
    // The tolerance has a relative and a fixed part: 0.35 for the loading 2 and 0.125 for 0.5.
    // Sampling error over 300 rows makes a tighter bound unreasonable.
    EXPECT_NEAR(sign * fitted->components(j, 0), loading[j], 0.15 * std::abs(loading[j]) + 0.05);
    EXPECT_GE(fitted->noise_variance[j], 1e-12);
  }
  // log_likelihood is given centred rows, so the fitted mean is taken from a copy and x stays as
  // it was for the transform below.
  Matrix xc = x;
  for (std::size_t i = 0; i < 300; ++i) {
    for (std::size_t j = 0; j < 4; ++j) xc(i, j) -= fitted->mean[j];
  }
  EXPECT_NEAR(factor_analysis::log_likelihood(xc, fitted->components, fitted->noise_variance),
              dense_log_likelihood(xc, fitted->components, fitted->noise_variance), 1e-8 * 300);
  EXPECT_EQ(FactorAnalysis::transform(*fitted, x)->cols(), 1u);
}

TEST(FactorAnalysis, IterationBoundsAndDegenerateShapes) {
  const Matrix x = gaussian_data(20, 3, 84);
  auto none = FactorAnalysis{.max_iter = 0}.fit(x);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->n_iter, 0u);
  EXPECT_EQ(none->log_likelihood, -std::numeric_limits<double>::infinity());
  auto one = FactorAnalysis{.max_iter = 1}.fit(x);
  EXPECT_EQ(one->n_iter, 1u);
  EXPECT_GT(one->log_likelihood, -std::numeric_limits<double>::infinity());
  EXPECT_EQ((FactorAnalysis{.max_iter = 7, .tol = 0.0}.fit(x))->n_iter, 7u);
  // The likelihood starts at minus infinity, so the first iteration's gain is infinite and not
  // even a tol of 1e12 can stop there. The second gain is finite, which gives a count of 2.
  EXPECT_EQ((FactorAnalysis{.max_iter = 50, .tol = 1e12}.fit(x))->n_iter, 2u);
  auto zero = FactorAnalysis{.n_components = 0}.fit(x);
  ASSERT_TRUE(zero) << error_text(zero);
  EXPECT_EQ(FactorAnalysis::transform(*zero, x)->cols(), 0u);
  // Fewer rows than factors: the start fills what the SVD has.
  EXPECT_TRUE((FactorAnalysis{.n_components = 3, .max_iter = 3}.fit(gaussian_data(2, 4, 1))));
  // A constant column has no variance of its own, and max_iter = 0 exposes the starting noise
  // variance, so the value read back is the floor itself.
  Matrix constant = x;
  for (std::size_t i = 0; i < 20; ++i) constant(i, 1) = 5.0;
  auto floored = FactorAnalysis{.n_components = 1, .max_iter = 0}.fit(constant);
  // The floor is relative to the rows' size: 1e-12 of the largest centred |value|, squared.
  double unit = 0.0;
  for (std::size_t j = 0; j < constant.cols(); ++j) {
    double mean = 0.0;
    for (std::size_t i = 0; i < 20; ++i) mean += constant(i, j) / 20.0;
    for (std::size_t i = 0; i < 20; ++i) unit = std::max(unit, std::abs(constant(i, j) - mean));
  }
  // The allowed error is 1e-14 of the expected value, so this checks the scaling rule and not
  // merely that the variance is small.
  EXPECT_NEAR(floored->noise_variance[1], 1e-12 * unit * unit, 1e-26 * unit * unit);
}

TEST(FactorAnalysis, Refusals) {
  struct Case {
    FactorAnalysis config;
    Matrix x;
    const char* text;
  };
  const Case cases[] = {
      {{}, gaussian_data(1, 3, 1), "invalid input: FactorAnalysis requires at least 2 samples"},
      {{.n_components = 4},
       gaussian_data(5, 3, 1),
       "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {{.noise_variance_init = std::vector<double>{1, 1}},
       gaussian_data(5, 3, 1),
       "invalid parameter `noise_variance_init`: expected 3 values, got 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x)), c.text);
  auto fitted = FactorAnalysis{}.fit(gaussian_data(6, 3, 1));
  EXPECT_EQ(error_text(FactorAnalysis::transform(*fitted, gaussian_data(1, 2, 1))),
            "dimension mismatch: expected 3 features, got 2 features");
  // This matrix is symmetric but has eigenvalues 3 and −1, so it is invertible and still has to be
  // refused as not positive definite.
  EXPECT_EQ(error_text(factor_analysis::inverse_spd(testing::rows_of(2, 2, {1, 2, 2, 1}))),
            "numerical error: matrix is not positive definite — cannot invert");
  EXPECT_EQ(FactorAnalysis{}.params(), (core::ParamMap{{"max_iter", std::int64_t{1000}},
                                                       {"n_components", std::int64_t{2}},
                                                       {"tol", 0.01}}));
}

}  // namespace
}  // namespace verided::ml::decomposition
