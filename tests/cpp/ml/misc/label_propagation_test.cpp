#include "ml/misc/label_propagation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

// Two tight groups on a line, each with one labelled sample; the rest unlabelled.
const std::vector<double> kX = {0.0, 0.1, 0.2, 0.3, 5.0, 5.1, 5.2, 5.3};
const std::vector<double> kY = {3, -1, -1, -1, -1, -1, -1, 8};

core::MatrixView column(const std::vector<double>& v) {
  return core::MatrixView::row_major(v.data(), v.size(), 1);
}

LabelPropagationConfig propagation() {
  LabelPropagationConfig config;
  config.n_neighbors = 3;
  config.gamma = 1.0;
  return config;
}

LabelSpreadingConfig spreading() {
  LabelSpreadingConfig config;
  config.n_neighbors = 3;
  config.gamma = 1.0;
  return config;
}

// Only -1 marks an unlabelled sample: every other value, negative or fractional, is a class.
TEST(LabelPropagationTest, EveryLabelButMinusOneIsAClass) {
  const std::vector<double> y = {-2, -1, -1, -1, -1, -1, -1, 0.5};
  const auto p = fit_label_propagation(propagation(), column(kX), y);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->classes(), (std::vector<double>{-2, 0.5}));
  EXPECT_EQ(p->transduction().front(), -2.0);
  EXPECT_EQ(p->transduction().back(), 0.5);
}

TEST(LabelPropagationTest, LabelsFlowWithinEachGroup) {
  const auto p = fit_label_propagation(propagation(), column(kX), kY);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->classes(), (std::vector<double>{3, 8}));
  EXPECT_EQ(p->transduction(), (std::vector<double>{3, 3, 3, 3, 8, 8, 8, 8}));
  // Hard clamping keeps labelled rows one-hot; the other rows stay distributions.
  EXPECT_EQ(p->label_distributions()(0, 0), 1.0);
  EXPECT_EQ(p->label_distributions()(7, 1), 1.0);
  EXPECT_NEAR(p->label_distributions()(2, 0) + p->label_distributions()(2, 1), 1.0, 1e-12);

  const auto s = fit_label_spreading(spreading(), column(kX), kY);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->transduction(), p->transduction());
  const std::vector<double> probes = {-0.5, 0.15, 5.4, 1e6};
  // A row far from every training row is weighed relative to its nearest neighbours, whose
  // label it takes.
  EXPECT_EQ(*p->predict(column(probes)), (std::vector<double>{3, 3, 8, 8}));
  EXPECT_EQ(*s->predict(column(probes)), (std::vector<double>{3, 3, 8, 8}));
  EXPECT_EQ(p->predict(core::MatrixView::row_major(kX.data(), 4, 2)).error().message(),
            "dimension mismatch: expected 1 features, got 2 features");
}

TEST(LabelPropagationTest, IterationLimits) {
  auto config = propagation();
  config.max_iter = 0;
  const auto none = fit_label_propagation(config, column(kX), kY);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->n_iter(), 0u);
  // Unlabelled rows keep the uniform start, whose tie goes to the first class.
  EXPECT_EQ(none->transduction(), (std::vector<double>{3, 3, 3, 3, 3, 3, 3, 8}));

  config.max_iter = 12;
  config.tol = 0.0;
  EXPECT_EQ(fit_label_propagation(config, column(kX), kY)->n_iter(), 12u);

  auto still = spreading();
  still.alpha = 0.0;
  const auto pulled = fit_label_spreading(still, column(kX), kY);
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->n_iter(), 1u);
  EXPECT_EQ(pulled->label_distributions()(1, 0), 0.5);
}

TEST(LabelPropagationTest, Refusals) {
  struct Case {
    std::int64_t n_neighbors, max_iter;
    double alpha;
    std::vector<double> y;
    const char* text;
  };
  const std::vector<double> unlabelled = {-1, -1, -1, -1, -1, -1, -1, -1};
  const Case cases[] = {
      {0, 30, 0.2, kY, "invalid parameter `n_neighbors`: must be >= 1"},
      {8, 30, 0.2, kY, "invalid parameter `n_neighbors`: must be < n_samples (8), got 8"},
      {-1, 30, 0.2, kY, "invalid parameter `n_neighbors`: must be >= 0, got -1"},
      {3, -5, 0.2, kY, "invalid parameter `max_iter`: must be >= 0, got -5"},
      {3, 30, 1.5, kY, "invalid parameter `alpha`: must be in [0, 1]"},
      {3, 30, 0.2, unlabelled, "invalid input: no labeled samples found (all y == -1)"},
  };
  for (const auto& c : cases) {
    LabelSpreadingConfig config = spreading();
    config.n_neighbors = c.n_neighbors;
    config.max_iter = c.max_iter;
    config.alpha = c.alpha;
    const auto fitted = LabelSpreading(config).fit(column(kX), c.y, {});
    ASSERT_FALSE(fitted) << c.text;
    EXPECT_EQ(fitted.error().message(), c.text);
  }
  // n_neighbors = n - 1 is accepted; -0.5 is a class of its own, and so is NaN, last.
  auto wide = propagation();
  wide.n_neighbors = 7;
  std::vector<double> y = kY;
  y[0] = -0.5;
  y[7] = std::numeric_limits<double>::quiet_NaN();
  const auto fitted = fit_label_propagation(wide, column(kX), y);
  ASSERT_TRUE(fitted);
  ASSERT_EQ(fitted->classes().size(), 2u);
  EXPECT_EQ(fitted->classes()[0], -0.5);
  EXPECT_TRUE(std::isnan(fitted->classes()[1]));

  // Inputs are not checked: a NaN row sorts after every neighbour instead of breaking the sort.
  std::vector<double> x = kX;
  x[2] = std::numeric_limits<double>::quiet_NaN();
  const auto with_nan = fit_label_propagation(propagation(), column(x), kY);
  ASSERT_TRUE(with_nan);
  EXPECT_EQ(with_nan->transduction().size(), kX.size());
  EXPECT_EQ(with_nan->predict(column(x))->size(), kX.size());
}

}  // namespace
}  // namespace verided::ml::misc
