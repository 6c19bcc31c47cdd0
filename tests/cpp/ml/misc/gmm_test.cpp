#include "ml/misc/gmm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "ml/core/rng.hpp"

namespace verided::ml::misc {
namespace {

using core::Matrix;

// Three blobs in two columns, 50 rows each, centres far apart; truth[i] is the blob.
struct Blobs {
  Matrix x{150, 2};
  std::vector<int> truth = std::vector<int>(150);
};
Blobs blobs() {
  Blobs b;
  auto rng = core::make_rng(3);
  const double centres[3][2] = {{0.0, 0.0}, {8.0, 0.0}, {0.0, 8.0}};
  for (std::size_t i = 0; i < 150; ++i) {
    const int c = static_cast<int>(i % 3);
    b.truth[i] = c;
    b.x(i, 0) = centres[c][0] + core::draws::standard_normal(rng) * (0.5 + 0.3 * c);
    b.x(i, 1) = centres[c][1] + core::draws::standard_normal(rng) * 0.6;
  }
  return b;
}

// Labels agree with the truth up to a renaming of components.
bool same_partition(const std::vector<double>& labels, const std::vector<int>& truth) {
  std::set<std::pair<int, double>> pairs;
  for (std::size_t i = 0; i < truth.size(); ++i) pairs.emplace(truth[i], labels[i]);
  std::set<int> seen_truth;
  std::set<double> seen_label;
  for (const auto& [t, l] : pairs) {
    if (!seen_truth.insert(t).second || !seen_label.insert(l).second) return false;
  }
  return true;
}

TEST(GaussianMixtureTest, EveryCovarianceTypeRecoversTheBlobsAndRepeats) {
  const Blobs b = blobs();
  for (auto type : {CovarianceType::Full, CovarianceType::Tied, CovarianceType::Diag,
                    CovarianceType::Spherical}) {
    GaussianMixtureConfig config{.random_state = 1, .n_init = 3, .covariance_type = type};
    config.n_components = 3;
    auto model = fit_gaussian_mixture(config, b.x);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->converged);
    EXPECT_EQ(model->full_covariances.has_value(), type == CovarianceType::Full);
    EXPECT_EQ(model->tied_covariance.has_value(), type == CovarianceType::Tied);
    EXPECT_EQ(model->variances.has_value(),
              type == CovarianceType::Diag || type == CovarianceType::Spherical);
    if (type == CovarianceType::Spherical) {
      for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ((*model->variances)(k, 0), (*model->variances)(k, 1));
    }
    auto labels = model->predict(b.x);
    ASSERT_TRUE(labels);
    EXPECT_TRUE(same_partition(*labels, b.truth)) << static_cast<int>(type);
    EXPECT_TRUE(std::isfinite(model->lower_bound));
    auto again = fit_gaussian_mixture(config, b.x);
    EXPECT_EQ(again->means, model->means);
    EXPECT_EQ(again->lower_bound, model->lower_bound);
    auto proba = model->predict_proba(b.x);
    for (std::size_t i = 0; i < 150; ++i) {
      EXPECT_NEAR((*proba)(i, 0) + (*proba)(i, 1) + (*proba)(i, 2), 1.0, 1e-12);
    }
  }
}

TEST(GaussianMixtureTest, IterationLimits) {
  const Blobs b = blobs();
  GaussianMixtureConfig config{.random_state = 4, .max_iter = 0};
  auto start = fit_gaussian_mixture(config, b.x);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->n_iter, 0u);
  EXPECT_FALSE(start->converged);
  EXPECT_EQ(start->lower_bound, -std::numeric_limits<double>::infinity());
  // The start is one M-step on the k-means partition: on these blobs, the blobs' shares,
  // means and covariances (one blob per component, 50 rows each).
  auto start_labels = start->predict(b.x);
  ASSERT_TRUE(start_labels);
  EXPECT_TRUE(same_partition(*start_labels, b.truth));
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(start->weights[k], 1.0 / 3.0);
    double mean0 = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < 150; ++i) {
      if ((*start_labels)[i] == static_cast<double>(k)) {
        mean0 += b.x(i, 0);
        ++count;
      }
    }
    EXPECT_EQ(count, 50u);
    EXPECT_NEAR(start->means(k, 0), mean0 / 50.0, 1e-12);
    EXPECT_GT((*start->full_covariances)[k](0, 0), 1e-6);
  }
  config.max_iter = 1;
  auto one = fit_gaussian_mixture(config, b.x);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->n_iter, 1u);
  EXPECT_FALSE(one->converged);
}

TEST(GaussianMixtureTest, Refusals) {
  const Blobs b = blobs();
  Matrix with_inf = b.x;
  with_inf(2, 0) = std::numeric_limits<double>::infinity();
  struct Case {
    GaussianMixtureConfig config;
    const Matrix* x;
    const char* message;
  };
  const Matrix two(2, 2);
  const Case cases[] = {
      {{}, &with_inf, "invalid input: input contains Inf — scale or clip extreme values"},
      {{.n_components = 0}, &b.x, "invalid parameter `n_components`: must be >= 1"},
      {{}, &two, "invalid parameter `n_components`: must be <= n_samples (2), got 3"},
      {{.n_init = 0}, &b.x, "invalid input: GMM fitting produced no results"},
  };
  for (const auto& c : cases) {
    auto fitted = fit_gaussian_mixture(c.config, *c.x);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  auto model = fit_gaussian_mixture({.random_state = 0}, b.x);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->predict(Matrix(1, 3)).error().message(),
            "dimension mismatch: expected 2 features, got 3 features");
  EXPECT_EQ(GaussianMixtureConfig{}.params(), (core::ParamMap{{"max_iter", std::int64_t{100}},
                                                              {"n_components", std::int64_t{3}},
                                                              {"tol", 0.001}}));
}

TEST(GaussianMixtureTest, EqualResponsibilitiesGoToTheLaterComponent) {
  // Two rows, two components: each component starts on one row; the midpoint is equidistant.
  Matrix x(2, 1);
  x(0, 0) = -1.0;
  x(1, 0) = 1.0;
  auto model = fit_gaussian_mixture({.random_state = 2, .n_components = 2, .max_iter = 0}, x);
  ASSERT_TRUE(model);
  EXPECT_EQ(*model->predict(Matrix(1, 1)), std::vector<double>{1.0});
}

}  // namespace
}  // namespace verided::ml::misc
