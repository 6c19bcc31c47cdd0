/*
 * Checks two feature maps whose inner products stand in for a kernel: random cosine features and
 * landmark rows. Both follow the same path, with fit drawing from the seed and returning a state
 * that transform applies to rows, and the gram helper turns the output back into a matrix to hold
 * against the exact kernel. Later tests reach the same configs through type-erased boxes and
 * through the registry, where a parameter map is checked for types and ranges before a transformer
 * is built.
 */
#include "ml/decomposition/kernel_approx.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "decomposition_test_support.hpp"
#include "ml/decomposition/transformer_boxes.hpp"
#include "ml/linalg/kernels.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

// Computes z·zᵀ, whose entry (i, j) approximates the kernel between rows i and j. The += relies on
// a new Matrix starting at zero.
Matrix gram(const Matrix& z) {
  Matrix g(z.rows(), z.rows());
  for (std::size_t i = 0; i < z.rows(); ++i) {
    for (std::size_t j = 0; j < z.rows(); ++j) {
      for (std::size_t t = 0; t < z.cols(); ++t) g(i, j) += z(i, t) * z(j, t);
    }
  }
  return g;
}

TEST(RbfSampler, FeaturesApproximateTheKernel) {
  Matrix x = gaussian_data(6, 3, 51);
  // Scaling by 0.3 cuts squared distances to 0.09 of their size, which keeps exp(−gamma·d²)
  // between different rows further from zero and the comparison meaningful.
  for (double& v : x.values()) v *= 0.3;
  // The error of such an average falls as one over the square root of the feature count, about
  // 0.007 for 20000, which leaves room under the 0.03 tolerance.
  const RBFSampler config{.random_state = 2, .gamma = 0.5, .n_components = 20000};
  auto fitted = config.fit(x);
  ASSERT_TRUE(fitted);
  const Matrix approx = gram(*RBFSampler::transform(*fitted, x));
  testing::expect_near_matrix(approx, *linalg::rbf_kernel(x, x, 0.5), 0.03);
}

TEST(RbfSampler, DrawsDependOnTheSeedAndColumnCountOnly) {
  const RBFSampler config{.random_state = 8, .gamma = 2.0, .n_components = 1};
  // A matrix with no rows can be fitted, since the draws need only the column count; the data
  // values and number of rows must not affect them.
  auto empty = config.fit(Matrix(0, 3));
  auto full = config.fit(gaussian_data(5, 3, 1));
  ASSERT_TRUE(empty && full);
  EXPECT_EQ(empty->weights.cols(), 3u);
  EXPECT_EQ(empty->weights, full->weights);
  EXPECT_EQ(empty->offsets, full->offsets);
  const Matrix row = testing::rows_of(1, 3, {0.5, -1, 2});
  // Recomputes one feature by hand as √(2/n_components)·cos(w·x + offset), which with one
  // component has the factor √2. Weights are laid out components by features.
  double dot = full->offsets[0];
  for (std::size_t j = 0; j < 3; ++j) dot += row(0, j) * full->weights(0, j);
  EXPECT_NEAR((*RBFSampler::transform(*full, row))(0, 0), std::sqrt(2.0) * std::cos(dot), 1e-14);
  EXPECT_EQ(error_text(RBFSampler::transform(*full, gaussian_data(1, 4, 1))),
            "dimension mismatch: expected 3 features, got 4 features");
}

TEST(RbfSampler, Refusals) {
  struct Case {
    RBFSampler config;
    const char* text;
  };
  // The first case breaks two rules at once and expects the n_components message, which fixes the
  // order of the checks.
  const Case cases[] = {
      {{.gamma = -1.0, .n_components = 0}, "invalid parameter `n_components`: must be >= 1"},
      {{.gamma = 0.0}, "invalid parameter `gamma`: must be > 0"},
      {{.gamma = -1.0}, "invalid parameter `gamma`: must be > 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(Matrix(2, 2))), c.text);
  EXPECT_TRUE((RBFSampler{.gamma = std::nan("")}.fit(Matrix(2, 2))));
}

TEST(Nystroem, EveryRowALandmarkReproducesTheKernel) {
  const Matrix x = gaussian_data(7, 4, 52);
  // Fifty landmarks are requested from seven rows, so the count is cut to 7. An unset gamma
  // becomes one over the column count, 1/4 = 0.25.
  const Nystroem config{.random_state = 3, .n_components = 50};
  auto fitted = config.fit(x);
  ASSERT_TRUE(fitted) << error_text(fitted);
  EXPECT_EQ(fitted->n_components, 7u);
  EXPECT_EQ(fitted->kernel.gamma, 0.25);
  auto z = Nystroem::transform(*fitted, x);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->cols(), 7u);
  // With each row a landmark, the product K·K⁻¹·K is K itself, so only rounding error remains. The
  // order of the landmarks does not change it.
  testing::expect_near_matrix(gram(*z), *linalg::rbf_kernel(x, x, 0.25), 1e-9);
  // The landmarks are a shuffle of the rows, the same for a seed.
  auto again = config.fit(x);
  EXPECT_EQ(again->basis, fitted->basis);
  EXPECT_NE(fitted->basis, x);
  EXPECT_EQ(error_text(Nystroem::transform(*fitted, gaussian_data(1, 2, 1))),
            "dimension mismatch: expected 4 features, got 2 features");
}

TEST(Nystroem, SingularLandmarkKernelGivesZeroColumns) {
  // Two equal rows under the linear kernel: rank 1 of 2.
  const Matrix x = testing::rows_of(2, 2, {1, 2, 1, 2});
  auto fitted =
      Nystroem{.random_state = 1, .kernel = NystroemKernel::Linear, .n_components = 2}.fit(x);
  ASSERT_TRUE(fitted);
  auto z = Nystroem::transform(*fitted, x);
  // The landmark kernel is filled with 1·1 + 2·2 = 5 and has eigenvalues 10 and 0. The inverse
  // square root of 0 is undefined, so that direction is written as an exact zero column.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ((*z)(i, 1), 0.0);
  // With no columns, one over the column count cannot be formed, so gamma falls back to 1.
  EXPECT_EQ((Nystroem{}.fit(Matrix(3, 0)))->kernel.gamma, 1.0);
  EXPECT_EQ(error_text(Nystroem{.n_components = 0}.fit(x)),
            "invalid parameter `n_components`: must be >= 1");
  // Nystroem lists gamma only once it is set, because its default depends on the data; RBFSampler
  // has a fixed default and lists it.
  EXPECT_EQ(Nystroem{}.params(), (core::ParamMap{{"n_components", std::int64_t{100}}}));
  EXPECT_EQ(Nystroem{.gamma = 0.5}.params(),
            (core::ParamMap{{"gamma", 0.5}, {"n_components", std::int64_t{100}}}));
  EXPECT_EQ(RBFSampler{}.params(),
            (core::ParamMap{{"gamma", 1.0}, {"n_components", std::int64_t{100}}}));
}

TEST(KernelApproxBoxes, UnfittedRefusesThenFitsAndClonesAlike) {
  const core::DataSet data = core::DataSet::dense(gaussian_data(5, 3, 53));
  const auto box = transformer_box(RBFSampler{.random_state = 4, .n_components = 6});
  EXPECT_TRUE(box->dyn_transform(data).error().is<MlError::NotFitted>());
  // The result is a pair: the fitted transformer first, and the transformed data second. Applying
  // the first to the same rows must give the second exactly.
  auto fitted = box->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted->first->dyn_transform(data)->dense_values(), *fitted->second.dense_values());
  // The clone keeps the config with its seed, so fitting it separately repeats the same draws.
  EXPECT_EQ(*box->clone_box()->dyn_fit_transform(data, std::nullopt)->second.dense_values(),
            *fitted->second.dense_values());
  EXPECT_EQ(
      error_text(
          transformer_box(Nystroem{.n_components = 0})->dyn_fit_transform(data, std::nullopt)),
      "invalid parameter `n_components`: must be >= 1");
}

TEST(TransformerRegistry, DecompositionBuildersApplyTheKeyRule) {
  const auto& registry = registry::transformer_registry();
  // find returns a pointer that is null for an unknown name, so these assertions must come before
  // the dereferences below.
  ASSERT_NE(registry.find("Nystroem"), nullptr);
  ASSERT_NE(registry.find("RBFSampler"), nullptr);
  EXPECT_TRUE(registry.find("RBFSampler")->default_params().empty());
  const core::DataSet data = core::DataSet::dense(gaussian_data(4, 2, 54));
  // An Int is taken for the Float gamma; unknown keys are ignored.
  auto built = registry.find("RBFSampler")
                   ->build({{"gamma", std::int64_t{2}},
                            {"n_components", std::int64_t{3}},
                            {"colour", std::string("red")}});
  ASSERT_TRUE(built);
  auto out = (*built)->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(out) << error_text(out);
  EXPECT_EQ(out->second.n_features(), 3u);
  struct Case {
    const char* name;
    core::ParamMap map;
    const char* text;
  };
  // Conversion goes one way: an Int is accepted for a Float parameter, but 2.0 is refused for an
  // Int one. The builder's own bound is 0, so −1 stops here, whereas the lower limit of 1 belongs
  // to fit.
  const Case refusals[] = {
      {"RBFSampler",
       {{"gamma", std::string("x")}},
       "invalid parameter `gamma`: expected Float, got Str"},
      {"Nystroem",
       {{"n_components", 2.0}},
       "invalid parameter `n_components`: expected Int, got Float"},
      {"Nystroem",
       {{"n_components", std::int64_t{-1}}},
       "invalid parameter `n_components`: must be >= 0, got -1"},
  };
  for (const auto& c : refusals) EXPECT_EQ(error_text(registry.find(c.name)->build(c.map)), c.text);
}

}  // namespace
}  // namespace verided::ml::decomposition
