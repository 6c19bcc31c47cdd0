#include "ml/misc/gaussian_process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

core::Matrix points() {
  core::Matrix x(5, 2);
  const double v[5][2] = {{0, 0}, {1, 0}, {0, 2}, {1.5, 1}, {3, -1}};
  for (std::size_t i = 0; i < 5; ++i) {
    x(i, 0) = v[i][0];
    x(i, 1) = v[i][1];
  }
  return x;
}

TEST(GpKernelTest, LeafEntriesAtKnownDistances) {
  core::Matrix a(1, 1), b(1, 1);
  b(0, 0) = 2.0;  // squared distance 4, r = 2 for length scale 1
  struct Case {
    const char* name;
    GpKernel kernel;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"rbf", RbfKernel{1.0}, std::exp(-2.0)},
      {"rbf scale 2", RbfKernel{2.0}, std::exp(-0.5)},
      {"matern inf", MaternKernel{1.0, inf}, std::exp(-2.0)},
      {"matern 0.5", MaternKernel{1.0, 0.5}, std::exp(-2.0)},
      {"matern 0.5 + 1e-11", MaternKernel{1.0, 0.5 + 1e-11}, std::exp(-2.0)},
      {"matern 1.5", MaternKernel{1.0, 1.5},
       (1 + std::sqrt(3.0) * 2) * std::exp(-std::sqrt(3.0) * 2)},
      {"matern 0.5 + 1e-9", MaternKernel{1.0, 0.5 + 1e-9},
       (1 + std::sqrt(5.0) * 2 + 5.0 / 3 * 4) * std::exp(-std::sqrt(5.0) * 2)},
      {"matern 3", MaternKernel{1.0, 3.0},
       (1 + std::sqrt(5.0) * 2 + 5.0 / 3 * 4) * std::exp(-std::sqrt(5.0) * 2)},
      {"constant", ConstantKernel{2.5}, 2.5},
      {"white apart", WhiteKernel{3.0}, 0.0},
      {"sum", GpKernel::sum(RbfKernel{1.0}, ConstantKernel{1.0}), std::exp(-2.0) + 1},
      {"product", GpKernel::product(ConstantKernel{3.0}, RbfKernel{1.0}), 3 * std::exp(-2.0)},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.kernel.compute(a, b)(0, 0), c.expected, 1e-14) << c.name;
  }
  // Zero columns: every distance is 0.
  const core::Matrix empty(2, 0);
  EXPECT_EQ(GpKernel(MaternKernel{}).compute(empty, empty), core::Matrix(2, 2, 1.0));

  // White fills the diagonal only for the very same array.
  const core::Matrix x = points(), copy = points();
  const GpKernel noisy = GpKernel::sum(RbfKernel{1.0}, WhiteKernel{0.5});
  const auto same = noisy.compute(x, x), apart = noisy.compute(x, copy);
  EXPECT_DOUBLE_EQ(same(2, 2), 1.5);
  EXPECT_DOUBLE_EQ(apart(2, 2), 1.0);
  EXPECT_DOUBLE_EQ(same(1, 2), apart(1, 2));
}

TEST(GpKernelTest, ThetaAndTextForms) {
  const GpKernel composed = GpKernel::sum(RbfKernel{2.0}, WhiteKernel{1e-5});
  EXPECT_EQ(composed.n_params(), 2u);
  EXPECT_EQ(composed.theta(), (std::vector<double>{std::log(2.0), std::log(1e-5)}));
  const GpKernel rebuilt = composed.with_theta({0.0, -2.0});
  EXPECT_EQ(
      rebuilt.describe(),
      fmt::format(
          "Sum(Rbf(RbfKernel {{ length_scale: 1.0 }}), White(WhiteKernel {{ noise_level: {} }}))",
          "0.1353352832366127"));
  const GpKernel copy = composed;  // deep: the copy outlives nothing it shares
  EXPECT_EQ(copy, composed);
  struct Case {
    GpKernel kernel;
    const char* text;
  };
  const Case cases[] = {
      {RbfKernel{}, "Rbf(RbfKernel { length_scale: 1.0 })"},
      {MaternKernel{0.5, 1.5}, "Matern(MaternKernel { length_scale: 0.5, nu: 1.5 })"},
      {ConstantKernel{2.0}, "Constant(ConstantKernel { constant_value: 2.0 })"},
      {composed,
       "Sum(Rbf(RbfKernel { length_scale: 2.0 }), White(WhiteKernel { noise_level: 1e-5 }))"},
      {GpKernel::product(ConstantKernel{1e16}, MaternKernel{2.5e-7, 2.5}),
       "Product(Constant(ConstantKernel { constant_value: 1e16 }), Matern(MaternKernel { "
       "length_scale: 2.5e-7, nu: 2.5 }))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kernel.describe(), c.text);
  const GpKernel matern = GpKernel::product(ConstantKernel{}, MaternKernel{1.0, 1.5});
  EXPECT_EQ(matern.with_theta({1.0, 2.0}),
            GpKernel::product(ConstantKernel{std::exp(1.0)}, MaternKernel{std::exp(2.0), 1.5}));
}

TEST(GaussianProcessTest, CholeskyAndSolves) {
  core::Matrix a(3, 3);
  const double v[3][3] = {{4, 2, 0.4}, {2, 5, 1}, {0.4, 1, 3}};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) a(i, j) = v[i][j];
  const auto l = gaussian_process::cholesky(a);
  ASSERT_TRUE(l);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      double s = 0;
      for (std::size_t k = 0; k < 3; ++k) s += (*l)(i, k) * (*l)(j, k);
      EXPECT_NEAR(s, a(i, j), 1e-14);
      if (j > i) EXPECT_EQ((*l)(i, j), 0.0);
    }
  }
  const std::vector<double> b = {1, -2, 3};
  const auto x = gaussian_process::solve_lower_transposed(*l, gaussian_process::solve_lower(*l, b));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(a(i, 0) * x[0] + a(i, 1) * x[1] + a(i, 2) * x[2], b[i], 1e-13);
  }
  EXPECT_EQ(gaussian_process::cholesky(core::Matrix(2, 3)).error().message(),
            "invalid input: Cholesky requires a square matrix");
  EXPECT_EQ(
      gaussian_process::cholesky(core::Matrix(2, 2, 1.0)).error().message(),
      "linear algebra error: Cholesky decomposition failed — matrix is not positive definite");
}

TEST(GaussianProcessTest, FitInterpolatesAndRepeats) {
  const core::Matrix x = points();
  const std::vector<double> y = {1.0, 2.0, 0.5, 3.0, -1.0};
  GaussianProcessConfig config;
  config.random_state = 4;
  config.n_restarts_optimizer = 2;
  const auto model = fit_gaussian_process(config, x, y);
  ASSERT_TRUE(model) << model.error().message();
  // Near-zero noise: the posterior mean reproduces the training targets.
  const auto at_train = *model->predict(x);
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(at_train[i], y[i], 1e-4);
  EXPECT_DOUBLE_EQ(model->y_mean, 1.1);
  // The search cannot do worse than the configured start.
  const std::vector<double> yc = model->y_train;
  EXPECT_GE(model->log_marginal_likelihood,
            *gp_log_marginal_likelihood(config, config.kernel, x, yc));
  const auto again = fit_gaussian_process(config, x, y);
  EXPECT_EQ(again->theta, model->theta);
  EXPECT_EQ(again->dual_coef, model->dual_coef);

  config.optimize_hyperparameters = false;
  const auto fixed = fit_gaussian_process(config, x, y);
  EXPECT_EQ(fixed->theta, std::vector<double>{0.0});
  EXPECT_EQ(fixed->kernel_description, "Rbf(RbfKernel { length_scale: 1.0 })");

  // White noise alone: no covariance with new rows, so every prediction is the mean.
  config.kernel = WhiteKernel{1.0};
  const auto white = fit_gaussian_process(config, x, y);
  EXPECT_EQ(*white->predict(core::Matrix::copy_of(x)), std::vector<double>(5, 1.1));
  EXPECT_EQ(white->predict(core::Matrix(1, 3)).error().message(),
            "dimension mismatch: expected 2 features, got 3 features");

  config.optimize_hyperparameters = true;
  config.kernel = MaternKernel{1.0, 1.5};
  const auto matern = fit_gaussian_process(config, x, y);
  ASSERT_TRUE(matern);
  EXPECT_EQ(std::get<MaternKernel>(matern->kernel.node()).nu, 1.5);
}

TEST(GaussianProcessTest, Refusals) {
  const core::Matrix x = points();
  const std::vector<double> y = {1, 2, 3, 4, 5};
  struct Case {
    GaussianProcessConfig config;
    const char* text;
  };
  GaussianProcessConfig negative, ones, restarts;
  negative.alpha = -1e-12;
  ones.kernel = ConstantKernel{1.0};
  ones.alpha = 0.0;
  ones.optimize_hyperparameters = false;
  restarts.n_restarts_optimizer = -1;
  const Case cases[] = {
      {negative, "invalid parameter `alpha`: must be >= 0"},
      {ones,
       "linear algebra error: Cholesky decomposition failed — matrix is not positive definite"},
      {restarts, "invalid parameter `n_restarts_optimizer`: must be >= 0, got -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GaussianProcessRegressor(c.config).fit(x, y, {}).error().message(), c.text);
  }
  core::Matrix bad = x;
  bad(1, 1) = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fit_gaussian_process({}, bad, y).error().message(),
            "invalid input: input contains Inf — scale or clip extreme values");
  EXPECT_EQ(fit_gaussian_process({}, x, std::vector<double>{1}).error().message(),
            "dimension mismatch: expected X has 5 samples, got y has 1 samples");
}

}  // namespace
}  // namespace verided::ml::misc
