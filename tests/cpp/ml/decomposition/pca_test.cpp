#include "ml/decomposition/pca.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "decomposition_test_support.hpp"
#include "ml/core/dataset.hpp"
#include "ml/decomposition/transformer_boxes.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;
using testing::rows_of;

double column_variance(const Matrix& m, std::size_t j) {
  double mean = 0.0;
  for (std::size_t i = 0; i < m.rows(); ++i) mean += m(i, j) / static_cast<double>(m.rows());
  double sum = 0.0;
  for (std::size_t i = 0; i < m.rows(); ++i) sum += (m(i, j) - mean) * (m(i, j) - mean);
  return sum / static_cast<double>(m.rows() - 1);
}

TEST(Pca, FullSolverExplainsTheVarianceOfItsProjections) {
  const Matrix x = gaussian_data(40, 5, 7);
  PCA config;
  config.n_components = 5;
  auto fitted = config.fit(x);
  ASSERT_TRUE(fitted) << error_text(fitted);
  ASSERT_EQ(fitted->components.rows(), 5u);
  auto z = PCA::transform(*fitted, x);
  ASSERT_TRUE(z);
  double ratio_sum = 0.0;
  for (std::size_t j = 0; j < 5; ++j) {
    EXPECT_NEAR(column_variance(*z, j), fitted->explained_variance[j],
                1e-10 * fitted->explained_variance[0]);
    if (j > 0) {
      EXPECT_GE(fitted->explained_variance[j - 1], fitted->explained_variance[j]);
    }
    ratio_sum += fitted->explained_variance_ratio[j];
  }
  EXPECT_NEAR(ratio_sum, 1.0, 1e-12);
  // The axes are orthonormal.
  for (std::size_t a = 0; a < 5; ++a) {
    for (std::size_t b = 0; b < 5; ++b) {
      double dot = 0.0;
      for (std::size_t j = 0; j < 5; ++j)
        dot += fitted->components(a, j) * fitted->components(b, j);
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
    }
  }
}

TEST(Pca, RandomizedSolverAgreesOnLowRankDataAndRepeatsForASeed) {
  // Rank 3 plus a mean: the sketch captures the range exactly.
  const Matrix basis = gaussian_data(3, 60, 1), weights = gaussian_data(80, 3, 2);
  Matrix x(80, 60);
  for (std::size_t i = 0; i < 80; ++i) {
    for (std::size_t j = 0; j < 60; ++j) {
      for (std::size_t t = 0; t < 3; ++t) x(i, j) += weights(i, t) * basis(t, j);
      x(i, j) += 2.0;
    }
  }
  PCA full, randomized;
  full.svd_solver = PcaSvdSolver::Full;
  randomized.svd_solver = PcaSvdSolver::Randomized;
  randomized.random_state = 11;
  auto a = full.fit(x), b = randomized.fit(x), c = randomized.fit(x);
  ASSERT_TRUE(a && b && c);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(a->explained_variance[i], b->explained_variance[i],
                1e-9 * a->explained_variance[0]);
    EXPECT_NEAR(a->explained_variance_ratio[i], b->explained_variance_ratio[i], 1e-9);
  }
  testing::expect_near_up_to_column_sign(testing::transposed(a->components),
                                         testing::transposed(b->components), 1e-8);
  EXPECT_EQ(b->components, c->components);
}

TEST(Pca, SolverChoiceOfAuto) {
  // The reference's rule: randomised above 500 rows or columns for fewer than 0.8 of the
  // smaller dimension's axes, from seed 0 with its power iterations (7 below a tenth of that
  // dimension) when no seed is given; else the full SVD (tall data: the scatter route).
  for (auto [rows, cols, k, expect_randomized] :
       {std::tuple{100u, 600u, 3u, true}, std::tuple{100u, 100u, 3u, false}, std::tuple{100u, 600u, 80u, false}}) {
    const Matrix x = gaussian_data(rows, cols, 3);
    PCA auto_pick, chosen;
    auto_pick.n_components = chosen.n_components = k;
    chosen.svd_solver = expect_randomized ? PcaSvdSolver::Randomized : PcaSvdSolver::Full;
    chosen.random_state = 0;
    chosen.n_iter = 7;
    auto picked = auto_pick.fit(x), expected = chosen.fit(x);
    ASSERT_TRUE(picked && expected) << rows << " x " << cols;
    EXPECT_EQ(picked->components, expected->components) << rows << " x " << cols << ", k = " << k;
    EXPECT_EQ(auto_pick.fit(x)->components, picked->components) << "a second fit answers the same";
  }
  // k = 50 on 100 × 100 is not below m / 2: the full solver, exact to rounding.
  const Matrix x = gaussian_data(100, 100, 5);
  PCA auto_pick, full;
  auto_pick.n_components = full.n_components = 50;
  full.svd_solver = PcaSvdSolver::Full;
  EXPECT_EQ(auto_pick.fit(x)->components, full.fit(x)->components);
}

// Tall data under Auto takes its axes from the centred scatter matrix: the same axes (up to
// sign), variances and ratios as the SVD of the centred rows, also far from the origin,
// where forming xᵀ·x before centring would cancel away most digits.
TEST(Pca, TallDataUnderAutoMatchesTheFullSvd) {
  for (double offset : {0.0, 1e6}) {
    Matrix x = gaussian_data(2000, 6, 11);
    for (std::size_t i = 0; i < x.rows(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) x(i, j) = x(i, j) * (j + 1) + offset;
    }
    PCA auto_pick, full;
    auto_pick.n_components = full.n_components = 4;
    full.svd_solver = PcaSvdSolver::Full;
    const auto a = auto_pick.fit(x), f = full.fit(x);
    ASSERT_TRUE(a && f);
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(a->explained_variance[k], f->explained_variance[k], 1e-9 * f->explained_variance[k]);
      EXPECT_NEAR(a->explained_variance_ratio[k], f->explained_variance_ratio[k], 1e-10);
      const double sign = a->components(k, 0) * f->components(k, 0) < 0 ? -1.0 : 1.0;
      for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_NEAR(a->components(k, j), sign * f->components(k, j), 1e-8) << offset << " " << k;
      }
    }
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(a->mean[j], f->mean[j], 1e-9 * (1 + offset));
  }
}

// The sign of an axis is not the solver's accident: each component's entry of largest
// magnitude is positive on every route, so x and −x, whose axes differ only in sign, get the
// same components and opposite projections.
TEST(Pca, EveryRouteGivesComponentsOfOneSign) {
  // Rank 3 plus noise on 80 × 60 (full or randomised), and 400 × 6 (the scatter route).
  const Matrix basis = gaussian_data(3, 60, 1), weights = gaussian_data(80, 3, 2), noise = gaussian_data(80, 60, 3);
  Matrix wide(80, 60);
  for (std::size_t i = 0; i < 80; ++i) {
    for (std::size_t j = 0; j < 60; ++j) {
      for (std::size_t t = 0; t < 3; ++t) wide(i, j) += weights(i, t) * basis(t, j) * (3.0 - t);
      wide(i, j) += 1e-3 * noise(i, j) + 2.0;
    }
  }
  const Matrix tall = gaussian_data(400, 6, 9);
  struct Route {
    const char* name;
    const Matrix* x;
    PcaSvdSolver solver;
  };
  for (const Route& route : {Route{"full", &wide, PcaSvdSolver::Full}, Route{"randomized", &wide, PcaSvdSolver::Randomized},
                             Route{"scatter", &tall, PcaSvdSolver::Auto}}) {
    const PCA config{.n_components = 3, .svd_solver = route.solver, .random_state = 4};
    const auto plain = config.fit(*route.x), flipped = config.fit(testing::negated(*route.x));
    ASSERT_TRUE(plain && flipped) << route.name;
    testing::expect_rows_peak_positive(plain->components);
    testing::expect_near_matrix(flipped->components, plain->components, 1e-9);
    const auto z = PCA::transform(*plain, *route.x), z_flipped = PCA::transform(*flipped, testing::negated(*route.x));
    testing::expect_near_matrix(*z_flipped, testing::negated(*z), 1e-8);
  }
}

// On the scatter route as on the others, data whose every product overflows fails with the
// library's rule, not with the eigensolver giving up on an infinite matrix.
TEST(Pca, OverflowingRowsFailWithTheNonFiniteRule) {
  Matrix x = gaussian_data(400, 6, 9);
  for (double& v : x.values()) v *= 1e306;
  for (const PcaSvdSolver solver : {PcaSvdSolver::Auto, PcaSvdSolver::Full}) {
    EXPECT_EQ(error_text(PCA{.n_components = 2, .svd_solver = solver}.fit(x)),
              "numerical error: the fit ended with non-finite components; scale the input (for example with "
              "StandardScaler)");
  }
}

TEST(Pca, RefusalsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Matrix x;
    std::size_t k;
    const char* text;
  };
  // Tall enough for the covariance route, whose one pass also checks the values.
  Matrix tall_nan = gaussian_data(40, 3, 1);
  tall_nan(31, 2) = nan;
  const Case cases[] = {
      {rows_of(1, 3, {nan, 1, 2}), 9,
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {tall_nan, 2, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {rows_of(1, 3, {0, 1, 2}), 9, "invalid input: PCA requires at least 2 samples"},
      {gaussian_data(5, 3, 1), 4,
       "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {gaussian_data(2, 6, 1), 3,
       "invalid parameter `n_components`: must be <= n_samples (2), got 3"},
  };
  for (const auto& c : cases) {
    PCA config;
    config.n_components = c.k;
    EXPECT_EQ(error_text(config.fit(c.x)), c.text);
  }
  PCA config;
  config.n_components = 3;
  EXPECT_TRUE(config.fit(gaussian_data(3, 3, 1)));  // k = n_features = n_samples
  EXPECT_TRUE(PCA{.n_components = 2}.fit(gaussian_data(2, 3, 1)));
  auto fitted = config.fit(gaussian_data(6, 3, 2));
  EXPECT_EQ(error_text(PCA::transform(*fitted, gaussian_data(2, 4, 1))),
            "dimension mismatch: expected 3 features, got 4 features");
}

TEST(Pca, ConstantInputHasZeroRatios) {
  const Matrix x(4, 3, 2.5);
  auto fitted = PCA{.n_components = 2, .svd_solver = PcaSvdSolver::Full}.fit(x);
  ASSERT_TRUE(fitted);
  for (double r : fitted->explained_variance_ratio) EXPECT_EQ(r, 0.0);
}

TEST(Pca, TotalVarianceOfSingularValues) {
  EXPECT_EQ(pca::total_variance(4, linalg::Svd{Matrix(4, 2), {3.0, 0.0}, Matrix(2, 2)}), 3.0);
  EXPECT_EQ(pca::total_variance(2, linalg::Svd{Matrix(2, 2), {3.0, 4.0}, Matrix(2, 2)}), 25.0);
  EXPECT_EQ(pca::total_variance(5, linalg::Svd{}), 0.0);
}

TEST(Pca, ParamsReportTheComponentCountOnly) {
  PCA config;
  config.n_components = 0;
  config.random_state = 3;
  EXPECT_EQ(config.params(), (core::ParamMap{{"n_components", std::int64_t{0}}}));
}

TEST(PcaBox, ConfigurationFitsOnceAndTheFittedBoxNeverRefits) {
  const Matrix x = gaussian_data(12, 4, 9);
  const auto box = transformer_box(PCA{.n_components = 2});
  const core::DataSet data = core::DataSet::dense(x);
  auto refused = box->dyn_transform(data);
  EXPECT_EQ(error_text(refused),
            "this transformer has not been fitted — call dyn_fit_transform first instance is "
            "not fitted yet — call fit() first");
  auto fitted = box->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(fitted) << error_text(fitted);
  const Matrix first = *fitted->second.dense_values();
  EXPECT_EQ(*fitted->first->dyn_transform(data)->dense_values(), first);
  // The fitted box on other data transforms with the state it holds, not a new fit.
  const Matrix other = gaussian_data(12, 4, 10);
  auto again = fitted->first->dyn_fit_transform(core::DataSet::dense(other), std::nullopt);
  ASSERT_TRUE(again);
  auto direct = PCA::transform(*PCA{.n_components = 2}.fit(x), other);
  EXPECT_EQ(*again->second.dense_values(), *direct);
  EXPECT_EQ(*again->first->dyn_transform(data)->dense_values(), first);
  EXPECT_EQ(*box->clone_box()->dyn_fit_transform(data, std::nullopt)->second.dense_values(), first);
  EXPECT_EQ(*fitted->first->clone_box()->dyn_transform(data)->dense_values(), first);
}

TEST(PcaBox, SparseAndFitErrorsComeBackUnchanged) {
  const core::DataSet sparse(core::DataSet::Sparse{
      core::SparseMatrix{3, 2, core::SparseMatrix::Order::RowMajor, {0, 0, 0, 0}, {}, {}}, {}});
  const char* dense_text =
      "invalid input: expected dense dataset, got sparse — call to_dense() first";
  const auto box = transformer_box(PCA{.n_components = 1});
  EXPECT_EQ(error_text(box->dyn_fit_transform(sparse, std::nullopt)), dense_text);
  auto fitted = box->dyn_fit_transform(core::DataSet::dense(gaussian_data(5, 2, 1)), std::nullopt);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(error_text(fitted->first->dyn_transform(sparse)), dense_text);
  EXPECT_EQ(error_text(fitted->first->dyn_fit_transform(sparse, std::nullopt)), dense_text);
  EXPECT_EQ(error_text(fitted->first->dyn_transform(core::DataSet::dense(gaussian_data(2, 3, 1)))),
            "dimension mismatch: expected 2 features, got 3 features");
  EXPECT_EQ(error_text(transformer_box(PCA{.n_components = 3})
                           ->dyn_fit_transform(core::DataSet::dense(gaussian_data(5, 2, 1)),
                                               std::nullopt)),
            "invalid parameter `n_components`: must be <= n_features (2), got 3");
}

}  // namespace
}  // namespace verided::ml::decomposition
