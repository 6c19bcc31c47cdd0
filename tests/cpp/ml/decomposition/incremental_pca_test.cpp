/*
 * Checks that a PCA built up batch by batch agrees with a whole decomposition, and how its state
 * grows, refuses bad input and whitens. fit splits the rows into batches and returns a state,
 * which partial_fit then updates in place and transform reads. With as many components as columns
 * the merges lose nothing and are compared with full PCA; with fewer, the tests compare runs that
 * take the same batches. The number of axes can be below n_components until enough rows have been
 * seen.
 */
#include "ml/decomposition/incremental_pca.hpp"

#include <gtest/gtest.h>

#include "decomposition_test_support.hpp"
#include "ml/decomposition/pca.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

// Returns a view into m's row-major storage and copies nothing, so m must outlive it and rows must
// not exceed m.rows().
MatrixView first_rows(const Matrix& m, std::size_t rows) {
  return MatrixView::row_major(m.values().data(), rows, m.cols());
}

TEST(IncrementalPca, BatchedMergesReproduceTheWholeDecomposition) {
  // Full column rank, k = n_features: every merge is exact, so any batching gives PCA's
  // components and variances.
  const Matrix x = gaussian_data(30, 3, 21);
  auto reference = PCA{.n_components = 3, .svd_solver = PcaSvdSolver::Full}.fit(x);
  ASSERT_TRUE(reference);
  // Over 30 rows, batches of 4 and 7 both leave a tail of two rows, while 29 leaves a single row,
  // which joins the batch before it.
  for (std::optional<std::size_t> batch :
       {std::optional<std::size_t>{}, std::optional<std::size_t>{4}, std::optional<std::size_t>{7},
        std::optional<std::size_t>{29}}) {
    auto state = IncrementalPCA{.n_components = 3, .batch_size = batch}.fit(x);
    ASSERT_TRUE(state) << error_text(state);
    EXPECT_EQ(state->n_samples_seen, 30u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(state->explained_variance[i], reference->explained_variance[i],
                  1e-10 * reference->explained_variance[0])
          << batch.value_or(0);
    }
    // Components are stored one per row, and the helper compares columns up to sign, so both sides
    // are transposed.
    testing::expect_near_up_to_column_sign(testing::transposed(state->components),
                                           testing::transposed(reference->components), 1e-9);
  }
}

// Every merge signs its axes (largest-magnitude entry positive), so the whole fit and any
// batching of x and of −x give the same components.
TEST(IncrementalPca, EveryMergeSignsItsAxes) {
  const Matrix x = gaussian_data(30, 4, 22);
  for (std::optional<std::size_t> batch : {std::optional<std::size_t>{}, std::optional<std::size_t>{7}}) {
    const IncrementalPCA config{.n_components = 2, .batch_size = batch};
    // Both fits use the same batch size. Keeping 2 of 4 axes drops variance at a merge, so
    // different batch sizes are not compared with each other here.
    const auto plain = config.fit(x), flipped = config.fit(testing::negated(x));
    ASSERT_TRUE(plain && flipped);
    testing::expect_rows_peak_positive(plain->components);
    testing::expect_near_matrix(flipped->components, plain->components, 1e-9);
  }
}

TEST(IncrementalPca, FewerRowsThanComponentsGrowTheAxesLater) {
  const Matrix x = gaussian_data(9, 6, 4);
  auto state = IncrementalPCA{.n_components = 5, .batch_size = 3}.fit(first_rows(x, 3));
  ASSERT_TRUE(state) << error_text(state);
  // Three rows can give at most three axes, though five were asked for. singular_values follows
  // the axes that exist, while explained_variance already has five entries with zeros at the end,
  // so the two lengths differ in this state.
  EXPECT_EQ(state->components.rows(), 3u);
  EXPECT_EQ(state->singular_values.size(), 3u);
  ASSERT_EQ(state->explained_variance.size(), 5u);
  EXPECT_EQ(state->explained_variance[3], 0.0);
  EXPECT_EQ(state->explained_variance[4], 0.0);
  // Whitening is switched on in a copy so that the state passed to partial_fit below stays
  // unwhitened. The output width follows the three existing axes, not the five variance entries.
  auto whitened = *state;
  whitened.whiten = true;
  EXPECT_EQ(IncrementalPCA::transform(whitened, x)->cols(), 3u);

  // Offset 18 is 3 rows of 6 values, so this batch is rows 3 to 5. With six rows seen there is
  // enough to fill all five axes.
  ASSERT_TRUE(
      IncrementalPCA::partial_fit(*state, MatrixView::row_major(x.values().data() + 18, 3, 6)));
  EXPECT_EQ(state->components.rows(), 5u);
  EXPECT_EQ(state->n_samples_seen, 6u);
  // A single-row tail joins the batch before it (4 + 5 rows): the same state as those two
  // batches merged by hand.
  auto odd = IncrementalPCA{.n_components = 2, .batch_size = 4}.fit(x);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->n_samples_seen, 9u);
  auto by_hand = IncrementalPCA{.n_components = 2, .batch_size = 4}.fit(first_rows(x, 4));
  ASSERT_TRUE(by_hand);
  // Offset 24 is 4 rows of 6 values, so these are the last five rows. Results can be compared
  // exactly because both paths then run the same arithmetic on the same batches.
  ASSERT_TRUE(
      IncrementalPCA::partial_fit(*by_hand, MatrixView::row_major(x.values().data() + 24, 5, 6)));
  EXPECT_EQ(odd->components, by_hand->components);
  EXPECT_EQ(odd->singular_values, by_hand->singular_values);
}

TEST(IncrementalPca, RefusedBatchesLeaveTheStateAlone) {
  const Matrix x = gaussian_data(10, 3, 5);
  auto state = IncrementalPCA{}.fit(x);
  ASSERT_TRUE(state);
  const FittedIncrementalPCA before = *state;
  // The empty batch is 7 columns wide against a state of 3, yet it is accepted, so having no rows
  // takes precedence over the width check.
  const Matrix empty(0, 7);
  EXPECT_TRUE(IncrementalPCA::partial_fit(*state, empty));
  EXPECT_EQ(error_text(IncrementalPCA::partial_fit(*state, gaussian_data(2, 4, 1))),
            "dimension mismatch: expected 3 features, got 4 features");
  EXPECT_EQ(
      error_text(IncrementalPCA::partial_fit(*state, testing::rows_of(1, 3, {0, 1.0 / 0.0, 2}))),
      "invalid input: input contains Inf — scale or clip extreme values");
  // The state is updated in place, so a refusal has to come before the first write; a partly
  // merged batch would show up in these comparisons.
  EXPECT_EQ(state->components, before.components);
  EXPECT_EQ(state->mean, before.mean);
  EXPECT_EQ(state->n_samples_seen, 10u);
  EXPECT_EQ(error_text(IncrementalPCA::transform(*state, gaussian_data(2, 2, 1))),
            "dimension mismatch: expected 3 features, got 2 features");
}

TEST(IncrementalPca, FitRefusals) {
  struct Case {
    IncrementalPCA config;
    Matrix x;
    const char* text;
  };
  const Case cases[] = {
      {{}, gaussian_data(1, 3, 1), "invalid input: IncrementalPCA requires at least 2 samples"},
      {{.n_components = 4},
       gaussian_data(5, 3, 1),
       "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {{.batch_size = 0}, gaussian_data(5, 3, 1), "invalid parameter `batch_size`: must be >= 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x)), c.text);
}

TEST(IncrementalPca, WhiteningGivesUnitVarianceAndZeroesEmptyAxes) {
  // Column 2 is constant: its axis carries no variance.
  Matrix x = gaussian_data(20, 3, 8);
  for (std::size_t i = 0; i < 20; ++i) x(i, 2) = 4.0;
  auto state = IncrementalPCA{.n_components = 3, .whiten = true}.fit(x);
  ASSERT_TRUE(state);
  auto z = IncrementalPCA::transform(*state, x);
  ASSERT_TRUE(z);
  for (std::size_t j = 0; j < 2; ++j) {
    // The sum of squares needs no mean subtracted because transform centres with the fitted mean
    // of these same rows. Dividing by 19, which is n − 1, matches a sample variance.
    double sum = 0.0;
    for (std::size_t i = 0; i < 20; ++i) sum += (*z)(i, j) * (*z)(i, j);
    EXPECT_NEAR(sum / 19.0, 1.0, 1e-10);
  }
  // Scaling by the inverse deviation of an empty axis would blow up rounding noise, so exact zeros
  // are required.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ((*z)(i, 2), 0.0);
  // batch_size is set here but absent from the expected map, so params does not report it.
  EXPECT_EQ((IncrementalPCA{.n_components = 3, .batch_size = 100, .whiten = true}.params()),
            (core::ParamMap{{"n_components", std::int64_t{3}}, {"whiten", true}}));
}

}  // namespace
}  // namespace verided::ml::decomposition
