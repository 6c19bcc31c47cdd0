#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ml/core/rng.hpp"
#include "ml/svm/cache.hpp"
#include "ml/svm/kernel.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {
namespace {

using core::Matrix;
using core::MlError;

Matrix column(std::vector<double> values) {
  Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

TEST(KernelCache, EvictsTheLeastRecentlyUsedRow) {
  KernelCache cache(2);
  cache.put(0, {0.0});
  cache.put(1, {1.0});
  ASSERT_NE(cache.get(0), nullptr);
  cache.put(2, {2.0});  // 1 is now the least recently used
  EXPECT_EQ(cache.get(1), nullptr);
  ASSERT_NE(cache.get(0), nullptr);
  ASSERT_NE(cache.get(2), nullptr);
  EXPECT_EQ(cache.size(), 2u);

  // Replacing a stored index evicts nothing; a miss changes nothing.
  cache.put(2, {22.0});
  EXPECT_EQ(cache.get(5), nullptr);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(*cache.get(2), std::vector<double>{22.0});
  EXPECT_EQ(*cache.get(0), std::vector<double>{0.0});
  // The miss above did not refresh anything: 2 is older than 0 now, so 3 evicts 2.
  cache.put(3, {3.0});
  EXPECT_EQ(cache.get(2), nullptr);
  EXPECT_NE(cache.get(0), nullptr);
}

TEST(KernelCache, BoundedCacheGivesTheSameRowsAsRecomputing) {
  Matrix x(5, 2);
  for (std::size_t i = 0; i < 5; ++i) {
    x(i, 0) = static_cast<double>(i);
    x(i, 1) = 1.0 - static_cast<double>(i) * 0.5;
  }
  const auto k = build_kernel(SvmKernel::Rbf, 0.3, 0.0, 3);
  KernelCache small(2), large(5);
  for (const std::size_t i : {0u, 3u, 1u, 0u, 4u, 3u, 2u, 0u}) {
    EXPECT_EQ(small.kernel_row(x, i, *k), large.kernel_row(x, i, *k));
    EXPECT_LE(small.size(), 2u);
  }
  // Every row up to a 200 MiB budget of doubles, never fewer than 512 rows.
  EXPECT_EQ(solver_cache_capacity(0), 2u);
  EXPECT_EQ(solver_cache_capacity(100), 100u);
  EXPECT_EQ(solver_cache_capacity(5000), 5000u);
  EXPECT_EQ(solver_cache_capacity(20000), (std::size_t{200} << 20) / (8 * 20000));
  EXPECT_EQ(solver_cache_capacity(100000), 512u);
}

TEST(Kernels, FormulasTable) {
  const std::vector<double> a{1.0, 2.0, -1.0}, b{0.5, -1.0, 3.0};  // a·b = -4.5
  struct Case {
    SvmKernel kind;
    double gamma, coef0;
    std::uint32_t degree;
    double expected;
  } cases[] = {
      {SvmKernel::Linear, 0, 0, 0, -4.5},
      {SvmKernel::Rbf, 0.1, 0, 0, std::exp(-0.1 * (0.25 + 9.0 + 16.0))},
      {SvmKernel::Poly, 1.0, 0.0, 3, -4.5 * -4.5 * -4.5},
      {SvmKernel::Poly, 0.5, 2.0, 0, 1.0},
      {SvmKernel::Poly, 0.5, 2.0, 2, (0.5 * -4.5 + 2.0) * (0.5 * -4.5 + 2.0)},
      {SvmKernel::Sigmoid, 0.2, 0.3, 0, std::tanh(0.2 * -4.5 + 0.3)},
  };
  for (const auto& c : cases) {
    const auto k = build_kernel(c.kind, c.gamma, c.coef0, c.degree);
    EXPECT_DOUBLE_EQ((*k)(a, b), c.expected) << kernel_name(c.kind);
  }
  const auto rbf = build_kernel(SvmKernel::Rbf, 123.0, 0, 0);
  EXPECT_EQ((*rbf)(a, a), 1.0);
  // A degree past 2^31 is a large positive power, not a negative one.
  const auto big = build_kernel(SvmKernel::Poly, 1.0, 0.0, 2147483648u);
  const std::vector<double> two{2.0};
  EXPECT_TRUE(std::isinf((*big)(two, two)));
  EXPECT_EQ(resolve_gamma(std::nullopt, 4), 0.25);
  EXPECT_EQ(resolve_gamma(2.0, 4), 2.0);
}

TEST(Expansion, EmptyModelsAndShapeMismatch) {
  SupportExpansion model;
  model.support_vectors = Matrix(0, 4);
  model.n_features = 4;
  const Matrix x(2, 4, 1.0);
  EXPECT_EQ(*expand_plus(model, 0.75, x), (std::vector<double>{0.75, 0.75}));
  EXPECT_EQ(*expand_minus(model, 0.75, x), (std::vector<double>{-0.75, -0.75}));
  const auto err = expand_plus(model, 0.0, Matrix(1, 3));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), MlError::shape_mismatch("4 features", "3 features"));
}

// The solvers' rows and the expansion come from matrix products (Rbf through the squared
// norms); they must match the pairwise kernel within rounding, for every kind, on a view
// whose rows are not contiguous (a column slice), and across the expansion's row blocks.
TEST(Kernels, ProductRowsAndExpansionMatchThePairwiseKernel) {
  auto rng = core::make_rng(5);
  const std::size_t n = 300, p = 4;
  Matrix wide(n, p + 1);
  for (double& v : wide.values()) v = core::draws::standard_normal(rng);
  const MatrixView x{wide.values().data() + 1, n, p, static_cast<std::ptrdiff_t>(p + 1), 1};
  struct Case {
    SvmKernel kind;
    double gamma, coef0;
    std::uint32_t degree;
  } cases[] = {{SvmKernel::Linear, 0.0, 0.0, 0},
               {SvmKernel::Rbf, 0.7, 0.0, 0},
               {SvmKernel::Poly, 0.5, 1.0, 3},
               {SvmKernel::Sigmoid, 0.1, 0.2, 0}};
  for (const auto& c : cases) {
    const auto k = build_kernel(c.kind, c.gamma, c.coef0, c.degree);
    const KernelRows rows(x, *k);
    KernelCache cache(2);
    for (const std::size_t i : {0u, 7u, 299u, 7u, 150u}) {
      const std::vector<double>& row = cache.row(i, rows);
      ASSERT_EQ(row.size(), n);
      EXPECT_EQ(row[i], (*k)(x.row(i), x.row(i))) << kernel_name(c.kind);
      for (std::size_t j = 0; j < n; ++j)
        ASSERT_NEAR(row[j], (*k)(x.row(i), x.row(j)), 1e-12 * std::max(1.0, std::abs(row[j])))
            << kernel_name(c.kind) << " " << i << "," << j;
    }
    SupportExpansion model;
    model.n_features = p;
    model.kernel = {c.kind, c.gamma, c.coef0, c.degree};
    model.support_vectors = Matrix(n, p);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t col = 0; col < p; ++col) model.support_vectors(i, col) = x(i, col);
      model.coefficients.push_back(core::draws::standard_normal(rng));
    }
    const std::size_t m = 2500;  // several blocks and a partial one
    Matrix q(m, p);
    for (double& v : q.values()) v = core::draws::standard_normal(rng);
    const auto values = expand_minus(model, 0.25, q);
    ASSERT_TRUE(values);
    for (std::size_t r = 0; r < m; r += 97) {
      double s = 0.0, scale = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double term = (*k)(model.support_vectors.view().row(i), q.view().row(r)) * model.coefficients[i];
        s += term;
        scale += std::abs(term);
      }
      EXPECT_NEAR((*values)[r], s - 0.25, 1e-12 * std::max(1.0, scale)) << kernel_name(c.kind) << " " << r;
    }
  }
}

TEST(Smo, ClassificationHandCase) {
  const Matrix x = column({-1.0, 1.0});
  const std::vector<double> y{-1.0, 1.0};
  const auto k = build_kernel(SvmKernel::Linear, 0, 0, 0);
  SmoParams p{.C = 1.0, .tol = 1e-3, .max_iter = 100};
  for (const std::size_t limit : {100u, 2u}) {
    p.max_iter = limit;
    const auto s = smo_solve(p, x, y, *k);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->coefficients, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(s->intercept, 0.0);
    EXPECT_EQ(s->iterations, 2u);
  }
  const std::vector<double> g{-1.0, -1.0};
  const auto pair = select_working_pair(std::vector<double>{0, 0}, g, y, 1.0, 1e-3);
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (std::pair<std::size_t, std::size_t>{1, 0}));
}

TEST(Smo, IterationLimitTable) {
  const Matrix x = column({-1.0, 1.0});
  const std::vector<double> y{-1.0, 1.0};
  const Matrix xr = column({0.0, 1.0});
  const std::vector<double> yr{0.0, 2.0};
  const auto k = build_kernel(SvmKernel::Linear, 0, 0, 0);
  struct Case {
    bool regression;
    std::size_t max_iter;
    std::string text;
  } cases[] = {
      {false, 1, "SMO did not converge in 1 iterations (tol=1.00e-3)"},
  };
  for (const auto& c : cases) {
    SmoParams p{.C = 10.0, .tol = 1e-3, .max_iter = c.max_iter, .epsilon = 0.0,
                .regression = c.regression};
    if (!c.regression) p.C = 1.0;
    const auto s = c.regression ? smo_solve(p, xr, yr, *k) : smo_solve(p, x, y, *k);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), MlError::convergence_failed(c.max_iter, c.text));
  }
  // Classification: 0 is no caller's limit, and a kept unconverged solve says so.
  SmoParams unbounded{.C = 1.0, .tol = 1e-3, .max_iter = 0};
  const auto solved = smo_solve(unbounded, x, y, *k);
  ASSERT_TRUE(solved);
  EXPECT_TRUE(solved->converged);
  SmoParams kept{.C = 1.0, .tol = 1e-3, .max_iter = 1, .keep_unconverged = true};
  const auto partial = smo_solve(kept, x, y, *k);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->converged);
  EXPECT_EQ(partial->iterations, 1u);
  SmoParams regression{.C = 10.0, .tol = 1e-3, .max_iter = 0, .epsilon = 0.0, .regression = true};
  const auto fitted = smo_solve(regression, xr, yr, *k);
  ASSERT_TRUE(fitted) << fitted.error().message();
  EXPECT_TRUE(fitted->converged);
  EXPECT_EQ(format_tolerance(0.001), "1.00e-3");
  EXPECT_EQ(format_tolerance(12345.0), "1.23e4");
  EXPECT_EQ(format_tolerance(1e-12), "1.00e-12");
}

TEST(Smo, RegressionHandCases) {
  // The dual keeps sum(alpha − alpha*) = 0, so the intercept carries the targets' level:
  // one sample gives no coefficient and the middle of [y − epsilon, y + epsilon]; two
  // samples fit exactly with C = 10, and with C = 1 the bound leaves a residual of ±0.5
  // whose middle is the intercept.
  const auto k = build_kernel(SvmKernel::Linear, 0, 0, 0);
  struct Case {
    std::vector<double> x, y;
    double C, epsilon;
    std::vector<double> coef;
    double intercept;
    std::size_t iterations;
  } cases[] = {
      {{1.0}, {2.0}, 10.0, 0.5, {0.0}, 2.0, 1},
      {{0.0, 1.0}, {0.0, 2.0}, 10.0, 0.0, {-2.0, 2.0}, 0.0, 1},
      {{0.0, 1.0}, {0.0, 2.0}, 1.0, 0.0, {-1.0, 1.0}, 0.5, 1},
      {{1.0, 2.0}, {1.0, 2.0}, 1.0, 5.0, {0.0, 0.0}, 1.5, 1},
  };
  for (const auto& c : cases) {
    const SmoParams p{.C = c.C, .tol = 1e-3, .max_iter = 100, .epsilon = c.epsilon,
                      .regression = true};
    const auto s = smo_solve(p, column(c.x), c.y, *k);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->coefficients, c.coef);
    EXPECT_EQ(s->intercept, c.intercept);
    EXPECT_EQ(s->iterations, c.iterations);
  }
}

TEST(Smo, ManySamplesStayFeasible) {
  // 600 samples: the dual stays feasible with every multiplier in its box and the labelled
  // multipliers balanced.
  const std::size_t n = 600;
  Matrix x(n, 2);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    y[i] = i % 2 == 0 ? 1.0 : -1.0;
    x(i, 0) = std::sin(t) + 2.0 * y[i];
    x(i, 1) = std::cos(t * 0.7);
  }
  const auto k = build_kernel(SvmKernel::Rbf, 0.5, 0, 0);
  const SmoParams p{.C = 1.0, .tol = 1e-3, .max_iter = 100000};
  const auto s = smo_solve(p, x, y, *k);
  ASSERT_TRUE(s) << s.error().message();
  double balance = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_GE(s->coefficients[i], 0.0);
    EXPECT_LE(s->coefficients[i], 1.0);
    balance += s->coefficients[i] * y[i];
  }
  EXPECT_NEAR(balance, 0.0, 1e-9);
}

TEST(Smo, RegressionOfManySamplesMeetsTheOptimalityConditions) {
  // 1,200 noisy samples. At the optimum of the dual, with f the
  // expansion plus the intercept, a free coefficient sits on the tube's edge, a zero one
  // inside the tube and one at the bound C outside it, and the coefficients sum to zero.
  const std::size_t n = 1200, p = 10;
  auto rng = core::make_rng(92);
  Matrix x(n, p);
  for (double& v : x.values()) v = core::draws::standard_normal(rng);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i)
    y[i] = 5.0 + x(i, 0) - 0.5 * x(i, 1) + x(i, 2) * x(i, 3) + 0.3 * core::draws::standard_normal(rng);
  const double C = 1.0, epsilon = 0.1;
  const auto k = build_kernel(SvmKernel::Rbf, 0.1, 0, 0);
  SmoParams params{.C = C, .tol = 1e-3, .max_iter = 1, .epsilon = epsilon, .regression = true};
  // One sweep of n pair updates is not enough here; the limit is reported as reached.
  EXPECT_EQ(smo_solve(params, x, y, *k).error(),
            MlError::convergence_failed(1, "SMO (SVR) did not converge in 1 iterations (tol=1.00e-3)"));
  params.max_iter = 100;
  const auto s = smo_solve(params, x, y, *k);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_LT(s->iterations, 10u);
  std::size_t free = 0, bound = 0;
  double balance = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double f = s->intercept;
    for (std::size_t j = 0; j < n; ++j) f += s->coefficients[j] * (*k)(x.row(j), x.row(i));
    const double r = y[i] - f, c = s->coefficients[i];
    balance += c;
    // The solve stops once no pair violates the conditions by tol.
    const double slack = 2e-3;
    if (c == 0.0) {
      EXPECT_LE(std::abs(r), epsilon + slack) << i;
    } else if (std::abs(c) >= C) {
      EXPECT_GE(std::abs(r), epsilon - slack) << i;
      EXPECT_GT(r * c, 0.0) << i;
      ++bound;
    } else {
      EXPECT_NEAR(r, c > 0 ? epsilon : -epsilon, slack) << i;
      ++free;
    }
  }
  EXPECT_NEAR(balance, 0.0, 1e-9);
  EXPECT_GT(free, 0u);
  EXPECT_GT(bound, 0u);
}

}  // namespace
}  // namespace verided::ml::svm
