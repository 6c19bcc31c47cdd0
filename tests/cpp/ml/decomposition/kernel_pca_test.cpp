/*
 * Checks kernel PCA through its training embedding, its agreement with ordinary PCA and its edge
 * cases. fit_transform returns the fitted state and the embedding, and the state keeps the same
 * embedding in alphas, so transforming the training rows again must reproduce it. Eigenvalues
 * close to zero need care throughout, because projecting a row divides by their square root.
 * Component counts are bounded by the number of samples and not by the number of columns.
 */
#include "ml/decomposition/kernel_pca.hpp"

#include <gtest/gtest.h>

#include "decomposition_test_support.hpp"
#include "ml/decomposition/pca.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

TEST(KernelPca, TransformOfTheTrainingRowsIsTheEmbedding) {
  const Matrix x = gaussian_data(15, 3, 41);
  for (auto kernel : {KernelPcaKernel::Linear, KernelPcaKernel::Rbf, KernelPcaKernel::Poly,
                      KernelPcaKernel::Sigmoid, KernelPcaKernel::Cosine}) {
    // One config serves five kernels. Four components exceed the rank of 3 that the linear kernel
    // has on three columns, so the near-zero eigenvalue case does occur in this loop.
    KernelPCA config{.n_components = 4, .kernel = kernel, .gamma = 0.2, .coef0 = 0.5};
    auto done = config.fit_transform(x);
    ASSERT_TRUE(done) << error_text(done);
    auto again = KernelPCA::transform(done->first, x);
    ASSERT_TRUE(again);
    // Axes of rounding-level eigenvalues (the linear kernel of 3 columns has rank 3) are
    // noise divided by a tiny √λ; the others agree.
    for (std::size_t t = 0; t < 4; ++t) {
      // The cut is relative to the largest eigenvalue, since rounding error grows with the scale
      // of the kernel matrix.
      if (done->first.lambdas[t] <= 1e-9 * done->first.lambdas[0]) continue;
      for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_NEAR((*again)(i, t), done->second(i, t), 1e-9) << static_cast<int>(kernel);
      }
    }
    for (std::size_t t = 0; t < 4; ++t) {
      // Rounding can push the eigenvalue of a null direction slightly below zero. The fitted
      // values must still be non-negative and in descending order.
      EXPECT_GE(done->first.lambdas[t], 0.0);
      if (t > 0) {
        EXPECT_GE(done->first.lambdas[t - 1], done->first.lambdas[t]);
      }
    }
  }
}

TEST(KernelPca, LinearKernelIsPca) {
  const Matrix x = gaussian_data(12, 4, 42), query = gaussian_data(5, 4, 43);
  auto kernel = KernelPCA{.n_components = 3, .kernel = KernelPcaKernel::Linear}.fit(x);
  auto pca = PCA{.n_components = 3, .svd_solver = PcaSvdSolver::Full}.fit(x);
  ASSERT_TRUE(kernel && pca);
  // alphas already carries the √λ scaling, so it compares directly with PCA scores and not with
  // unit eigenvectors. Signs are free, hence the comparison up to column sign.
  testing::expect_near_up_to_column_sign(kernel->alphas, *PCA::transform(*pca, x), 1e-9);
  // The query rows were not part of the fit, so this also checks that the kernel is centred with
  // the training statistics and not with those of the query.
  testing::expect_near_up_to_column_sign(*KernelPCA::transform(*kernel, query),
                                         *PCA::transform(*pca, query), 1e-9);
  for (std::size_t t = 0; t < 3; ++t) {
    // λ of the centred Gram matrix is (n − 1) times the explained variance.
    EXPECT_NEAR(kernel->lambdas[t], 11.0 * pca->explained_variance[t], 1e-9 * kernel->lambdas[0]);
  }
}

TEST(KernelPca, GammaRuleAndTheNullDirection) {
  const Matrix x = gaussian_data(6, 2, 44);
  // A gamma of zero or below selects the default of one over the column count, here 1/2 = 0.5, and
  // so both fits must give identical embeddings.
  auto defaulted = KernelPCA{.gamma = 0.0}.fit(x), negative = KernelPCA{.gamma = -1.0}.fit(x);
  ASSERT_TRUE(defaulted && negative);
  EXPECT_EQ(defaulted->kernel.gamma, 0.5);
  EXPECT_EQ(defaulted->alphas, negative->alphas);
  // Centring leaves the all-ones direction with eigenvalue 0: with k = n its column is zero.
  auto all = KernelPCA{.n_components = 6}.fit(x);
  ASSERT_TRUE(all) << error_text(all);
  EXPECT_LE(all->lambdas[5], 1e-12);
  for (std::size_t i = 0; i < 6; ++i) {
    // Rounding may leave this eigenvalue anywhere up to 1e-12. The column is required to be
    // exactly zero only when the value is at or below 1e-15, so the inner check may not run.
    if (all->lambdas[5] <= 1e-15) {
      EXPECT_EQ(all->alphas(i, 5), 0.0);
    }
  }
  auto empty = KernelPCA{.n_components = 0}.fit(x);
  ASSERT_TRUE(empty);
  EXPECT_EQ(KernelPCA::transform(*empty, x)->cols(), 0u);
  // k beyond n_features but within n_samples is fine.
  EXPECT_TRUE(KernelPCA{.n_components = 5}.fit(x));
}

TEST(KernelPca, FitTransformReturnsAnIndependentCopyOfTheEmbedding) {
  const Matrix x = gaussian_data(10, 3, 45);
  auto done = KernelPCA{}.fit_transform(x);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->second, done->first.alphas);
  // Changing one copy must leave the other alone; if they shared storage, the two would still
  // compare equal.
  done->second(0, 0) += 1.0;
  EXPECT_NE(done->second, done->first.alphas);
  // With no components the embedding keeps its ten rows and has no columns, so callers can still
  // rely on the row count.
  EXPECT_EQ(KernelPCA{.n_components = 0}.fit_transform(x)->second.rows(), 10u);
  // The next three calls pin the order of the checks. One row with k = 5 breaks both the sample
  // rule and the bound on k and reports the former, while a single NaN row reports the NaN ahead
  // of the sample rule.
  EXPECT_EQ(error_text(KernelPCA{.n_components = 5}.fit_transform(gaussian_data(1, 3, 1))),
            "invalid input: KernelPCA requires at least 2 samples");
  EXPECT_EQ(error_text(KernelPCA{.n_components = 5}.fit_transform(gaussian_data(3, 3, 1))),
            "invalid parameter `n_components`: must be <= n_samples (3), got 5");
  EXPECT_EQ(error_text(KernelPCA{}.fit_transform(testing::rows_of(1, 1, {std::nan("")}))),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  EXPECT_EQ(KernelPCA{.n_components = 7}.params(),
            (core::ParamMap{{"n_components", std::int64_t{7}}}));
}

TEST(KernelPca, CosineOfAZeroRowIsZero) {
  const Matrix x = testing::rows_of(3, 2, {0, 0, 1, 2, 3, 1});
  // A row of zeros has norm 0, and dividing by it would give NaN. Its similarity is defined as 0
  // instead, even with itself, while row (1, 2) gives 5/5 = 1.
  const Matrix k = kernel_pca::kernel_matrix(x, x, {.kernel = KernelPcaKernel::Cosine});
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(k(0, j), 0.0);
  EXPECT_NEAR(k(1, 1), 1.0, 1e-15);
}

TEST(KernelPca, Refusals) {
  struct Case {
    std::size_t k;
    Matrix x;
    const char* text;
  };
  // The last case has nine columns but three rows, so k = 4 is refused by the sample count alone.
  const Case cases[] = {
      {2, testing::rows_of(2, 1, {1, 1.0 / 0.0}),
       "invalid input: input contains Inf — scale or clip extreme values"},
      {1, gaussian_data(1, 3, 1), "invalid input: KernelPCA requires at least 2 samples"},
      {4, gaussian_data(3, 9, 1),
       "invalid parameter `n_components`: must be <= n_samples (3), got 4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(KernelPCA{.n_components = c.k}.fit(c.x)), c.text);
  auto fitted = KernelPCA{}.fit(gaussian_data(4, 3, 2));
  EXPECT_EQ(error_text(KernelPCA::transform(*fitted, gaussian_data(1, 2, 1))),
            "dimension mismatch: expected 3 features, got 2 features");
  // Names are matched with their case: lower-case poly is known, whereas RBF in capitals gives an
  // empty optional and not an error.
  EXPECT_EQ(kernel_pca::kernel_from_name("poly"), KernelPcaKernel::Poly);
  EXPECT_EQ(kernel_pca::kernel_from_name("RBF"), std::nullopt);
}

}  // namespace
}  // namespace verided::ml::decomposition
