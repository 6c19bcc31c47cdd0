/*
 * Trains a small restricted Boltzmann machine on noisy two-pattern data and checks its starting
 * weights, its training, its refusals and its use through the transformer interface. A fit with
 * zero epochs serves as the baseline: it returns the starting weights, so comparing another fit
 * with it shows whether training moved anything. The seed is fixed, which lets such comparisons be
 * exact.
 */
#include "ml/misc/rbm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/core/dataset.hpp"
#include "ml/core/rng.hpp"
#include "ml/misc/transformers.hpp"

namespace verided::ml::misc {
namespace {

using core::Matrix;

// Binary rows drawn around two prototypes, so the machine has structure to learn.
Matrix patterns(std::size_t rows, std::size_t cols) {
  Matrix x(rows, cols);
  auto rng = core::make_rng(17);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      // Even rows light the left half and odd rows the right, so with 4 columns the prototypes are
      // 1100 and 0011. Each cell is then inverted with a chance of 0.1.
      const bool on = (j < cols / 2) == (i % 2 == 0);
      const bool flip = core::draws::uniform_f64(rng) < 0.1;
      x(i, j) = on != flip ? 1.0 : 0.0;
    }
  }
  return x;
}

BernoulliRbmConfig config_of(std::int64_t k, std::int64_t batch, std::int64_t epochs,
                             double rate = 0.1) {
  BernoulliRbmConfig c;
  c.n_components = k;
  c.batch_size = batch;
  c.n_iter = epochs;
  c.learning_rate = rate;
  c.random_state = 42;
  return c;
}

TEST(BernoulliRbmTest, InitialWeightsAndEpochsWithoutSteps) {
  const Matrix x = patterns(23, 6);
  auto initial = fit_bernoulli_rbm(config_of(4, 5, 0), x);
  ASSERT_TRUE(initial);
  auto rng = core::make_rng(42);
  for (double w : initial->components.values()) {
    // Each weight takes two uniforms and turns them into one normal draw by the Box-Muller
    // formula, scaled by 0.01. Declaring u1 before u2 fixes the order of the draws, and the floor
    // of 1e-15 keeps the logarithm finite when u1 is 0.
    const double u1 = core::draws::uniform_f64(rng), u2 = core::draws::uniform_f64(rng);
    EXPECT_EQ(w, (std::sqrt(std::log(std::max(u1, 1e-15)) * -2.0) * 0.01) *
                     std::cos(u2 * 6.283185307179586));
  }
  EXPECT_EQ(initial->hidden_bias, std::vector<double>(4, 0.0));
  EXPECT_EQ(initial->visible_bias, std::vector<double>(6, 0.0));
  // A zero rate draws everything but moves nothing; no rows means no batches.
  auto frozen = fit_bernoulli_rbm(config_of(4, 5, 3, 0.0), x);
  EXPECT_EQ(frozen->components, initial->components);
  auto empty = fit_bernoulli_rbm(config_of(4, 5, 3), Matrix(0, 6));
  ASSERT_TRUE(empty);
  // With 4 components and 6 columns in both fits, the starting weights do not depend on the row
  // count, so 0 rows and 23 rows agree.
  EXPECT_EQ(empty->components, initial->components);
}

TEST(BernoulliRbmTest, TrainingRepeatsAndSeparatesThePatterns) {
  const Matrix x = patterns(200, 8);
  struct Case {
    std::int64_t batch;
  };
  // 200 rows split evenly into 20 batches of 10, a size of 7 leaves 4 rows over, and 500 is more
  // than the data holds.
  for (const Case c : {Case{10}, Case{7}, Case{500}}) {
    auto model = fit_bernoulli_rbm(config_of(2, c.batch, 30, 0.1), x);
    auto again = fit_bernoulli_rbm(config_of(2, c.batch, 30, 0.1), x);
    ASSERT_TRUE(model && again);
    EXPECT_EQ(model->components, again->components);
    EXPECT_NE(model->components, fit_bernoulli_rbm(config_of(2, c.batch, 0), x)->components);
    auto h = model->transform(x);
    ASSERT_TRUE(h);
    for (double v : h->values()) EXPECT_TRUE(v >= 0.0 && v <= 1.0);
  }
  // Enough steps: some hidden unit tells the two prototypes apart.
  auto model = fit_bernoulli_rbm(config_of(2, 10, 50, 0.1), x);
  const Matrix h = *model->transform(x);
  double best_gap = 0.0;
  for (std::size_t k = 0; k < 2; ++k) {
    double even = 0.0, odd = 0.0;
    // Each pattern has 100 of the 200 rows, so dividing by 100 gives the unit's mean activation
    // for that pattern. The gap is taken as an absolute value because a unit may favour either
    // one.
    for (std::size_t i = 0; i < 200; ++i) (i % 2 == 0 ? even : odd) += h(i, k) / 100.0;
    best_gap = std::max(best_gap, std::abs(even - odd));
  }
  EXPECT_GT(best_gap, 0.5);
}

TEST(BernoulliRbmTest, Refusals) {
  Matrix x = patterns(10, 4);
  Matrix with_nan = x;
  with_nan(1, 1) = std::nan("");
  struct Case {
    BernoulliRbmConfig config;
    const Matrix* x;
    const char* message;
  };
  // The first two configs break more than one rule, which fixes the order: NaN in the data is
  // reported before n_components, and n_components before batch_size.
  const Case cases[] = {
      {config_of(0, 0, 1), &with_nan,
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {config_of(0, 0, 1), &x, "invalid parameter `n_components`: must be >= 1"},
      {config_of(-3, 1, 1), &x, "invalid parameter `n_components`: must be >= 1"},
      {config_of(2, 0, 1), &x, "invalid parameter `batch_size`: must be >= 1"},
      {config_of(2, -1, 1), &x, "invalid parameter `batch_size`: must be >= 1"},
      {config_of(2, 1, -1), &x, "invalid parameter `n_iter`: must be >= 0, got -1"},
  };
  for (const auto& c : cases) {
    auto fitted = fit_bernoulli_rbm(c.config, *c.x);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  auto model = fit_bernoulli_rbm(config_of(2, 5, 1), x);
  EXPECT_EQ(model->transform(Matrix(1, 5)).error().message(),
            "dimension mismatch: expected 4 features, got 5 features");
}

TEST(BernoulliRbmTest, TransformerContract) {
  // Picked by position, so the test relies on this transformer being registered first.
  const auto& registration = transformer_registrations()[0];
  auto box = registration.build({{"n_components", std::int64_t{3}},
                                 {"n_iter", std::int64_t{2}},
                                 {"learning_rate", std::int64_t{1}}});
  ASSERT_TRUE(box);
  const Matrix x = patterns(20, 4);
  const core::DataSet data = core::DataSet::dense(x);
  EXPECT_EQ((*box)->dyn_transform(data).error().message(),
            "this transformer has not been fitted — call dyn_fit_transform first instance is not "
            "fitted yet — call fit() first");
  auto fitted = (*box)->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(fitted);
  // first is read almost to the end of the test, so fitted, which holds the data set, must stay
  // alive.
  const Matrix* first = fitted->second.dense_values();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->cols(), 3u);
  // Fitting the fitted box again only transforms; so does transform.
  auto refit = fitted->first->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(refit);
  EXPECT_EQ(*refit->second.dense_values(), *first);
  EXPECT_EQ(*fitted->first->dyn_transform(data)->dense_values(), *first);
  EXPECT_EQ(*fitted->first->clone_box()->dyn_transform(data)->dense_values(), *first);

  const core::DataSet sparse(core::DataSet::Sparse{});
  const char* dense_only =
      "invalid input: expected dense dataset, got sparse — call to_dense() first";
  // Sparse data is refused on three paths: fitting the unfitted box, transforming with the fitted
  // one and fitting the fitted one again.
  EXPECT_EQ((*box)->dyn_fit_transform(sparse, std::nullopt).error().message(), dense_only);
  EXPECT_EQ(fitted->first->dyn_transform(sparse).error().message(), dense_only);
  EXPECT_EQ(fitted->first->dyn_fit_transform(sparse, std::nullopt).error().message(), dense_only);
}

}  // namespace
}  // namespace verided::ml::misc
