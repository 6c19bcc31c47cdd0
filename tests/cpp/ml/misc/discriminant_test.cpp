/*
 * Exercises linear and quadratic discriminant analysis on three clearly separated synthetic
 * classes, and on small inputs built to reach one edge each. Most checks rest on something known
 * beforehand: the rank of the projection, the closed form under full shrinkage, a tie at a
 * mid-point, or posteriors that sum to one. Single-sample classes, overflowing spreads, refusals
 * and empty predictions follow. The last test repeats the basic path through the estimator
 * classes.
 */
#include "ml/misc/discriminant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

using core::Matrix;

// Three well separated classes of 20 rows each in 5 columns, with noise.
struct Blobs {
  Matrix x{60, 5};
  // Parentheses give 60 zeros; braces would give one element with the value 60.
  std::vector<double> y = std::vector<double>(60);
};
Blobs blobs() {
  Blobs b;
  std::uint64_t state = 12345;
  // A 64-bit linear congruential generator, whose unsigned product wraps by definition. Its top 53
  // bits times 2^-53 lie in [0, 1), so the noise lies in [-0.5, 0.5) and is the same on each run
  // and platform.
  auto noise = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
  };
  for (std::size_t i = 0; i < 60; ++i) {
    const std::size_t c = i % 3;
    b.y[i] = static_cast<double>(c) + 0.5;  // a fractional label stays as it is
    // Class c is centred on 4 in column c and on 0 elsewhere. Its own column stays at 3.5 or above
    // and the others below 0.5, so the classes cannot overlap; columns 3 and 4 hold noise only.
    for (std::size_t j = 0; j < 5; ++j) b.x(i, j) = (j == c ? 4.0 : 0.0) + noise();
  }
  return b;
}

TEST(DiscriminantTest, LdaProjectionRowsFollowNComponents) {
  const Blobs b = blobs();
  struct Case {
    std::optional<std::int64_t> n_components;
    std::size_t rows;
  };
  // Three classes give at most 3 - 1 = 2 discriminant directions. A request for 7 is cut to 2, 1
  // is kept, and -1 gives the full 2, as if nothing were set.
  for (const Case c : {Case{std::nullopt, 2}, Case{7, 2}, Case{1, 1}, Case{-1, 2}}) {
    auto model = fit_lda({.n_components = c.n_components}, b.x, b.y);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->projection.rows(), c.rows);
    EXPECT_EQ(model->projection.cols(), 5u);
  }
  auto model = fit_lda({}, b.x, b.y);
  EXPECT_EQ(model->classes, (std::vector<double>{0.5, 1.5, 2.5}));
  auto labels = model->predict(b.x);
  ASSERT_TRUE(labels);
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ((*labels)[i], b.y[i]);
}

TEST(DiscriminantTest, FullShrinkageScalesTheMeans) {
  const Blobs b = blobs();
  // Full shrinkage replaces the pooled covariance by mu times the identity, so inverting it only
  // divides by mu.
  auto model = fit_lda({.shrinkage = 1.0}, b.x, b.y);
  ASSERT_TRUE(model);
  auto plain = fit_lda({.shrinkage = 0.0}, b.x, b.y);
  ASSERT_TRUE(plain);
  // mu = trace(S)/p of the unshrunk pooled covariance; recover it from one coefficient. The
  // coefficients are of the class means taken about the overall mean.
  auto offset = [&](std::size_t c, std::size_t j) {
    return model->class_means(c, j) - model->overall_mean[j];
  };
  // The noise has a variance near 1/12 and the offset of class 0 in column 0 is near 4 - 4/3 =
  // 2.67, so this coefficient is about 32 and mu about 0.083.
  const double mu = offset(0, 0) / model->coefficients(0, 0);
  EXPECT_GT(mu, 0.0);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t j = 0; j < 5; ++j) {
      // One mu must explain the whole table, not just the entry it was taken from.
      EXPECT_NEAR(model->coefficients(c, j), offset(c, j) / mu, 1e-12);
    }
  }
}

// The mid-point of two mirrored classes scores both alike: the first class, as the reference
// answers there.
TEST(DiscriminantTest, MaximumTieGoesToTheFirstLabel) {
  // The vector is a temporary that lives to the end of this statement, so the view of it has to be
  // copied here.
  const Matrix x = Matrix::copy_of(
      core::MatrixView::row_major(std::vector<double>{-1.0, -2.0, 1.0, 2.0}.data(), 4, 1));
  const std::vector<double> y = {3.0, 3.0, 8.0, 8.0};
  auto lda = fit_lda({}, x, y);
  auto qda = fit_qda({}, x, y);
  ASSERT_TRUE(lda && qda);
  // A new Matrix holds zeros, so this is the point 0, halfway between the class means -1.5 and
  // 1.5; two rows per class make the priors equal.
  const Matrix mid(1, 1);
  EXPECT_EQ(*lda->predict(mid), std::vector<double>{3.0});
  EXPECT_EQ(*qda->predict(mid), std::vector<double>{3.0});
}

TEST(DiscriminantTest, QdaProbabilitiesSumToOne) {
  const Blobs b = blobs();
  auto model = fit_qda({.reg_param = 0.1}, b.x, b.y);
  ASSERT_TRUE(model);
  auto proba = model->predict_proba(b.x);
  ASSERT_TRUE(proba);
  for (std::size_t i = 0; i < 60; ++i) {
    double total = 0.0;
    for (std::size_t c = 0; c < 3; ++c) total += (*proba)(i, c);
    EXPECT_NEAR(total, 1.0, 1e-12);
  }
  // On classes this far apart the quadratic and the linear rule must agree, whatever the shape of
  // their boundaries.
  EXPECT_EQ(*model->predict(b.x), *fit_lda({}, b.x, b.y)->predict(b.x));
}

TEST(DiscriminantTest, QdaSingleSampleClassStaysFinite) {
  // Class 5 has one row: its covariance is zero. Without a floor every posterior is NaN and
  // every row goes to the last class.
  Blobs b = blobs();
  Matrix x(61, 5);
  std::vector<double> y(b.y);
  for (std::size_t i = 0; i < 60; ++i) {
    for (std::size_t j = 0; j < 5; ++j) x(i, j) = b.x(i, j);
  }
  // The lone row lies far from the other classes, so its own label is the only sensible answer.
  for (std::size_t j = 0; j < 5; ++j) x(60, j) = -10.0;
  y.push_back(5.0);
  auto model = fit_qda({}, x, y);
  ASSERT_TRUE(model);
  // Classes are held in ascending order, 0.5, 1.5, 2.5, 5.0, so index 3 is the single-row class.
  // The logarithm of its zero determinant would be minus infinity without the floor.
  EXPECT_TRUE(std::isfinite(model->log_determinants[3]));
  auto labels = model->predict(x);
  ASSERT_TRUE(labels);
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ((*labels)[i], y[i]) << i;
  EXPECT_EQ((*labels)[60], 5.0);
}

TEST(DiscriminantTest, QdaRefusesCovariancesThatOverflow) {
  // Each class's mean is finite, but its spread of 1e308 squares past the largest double:
  // the fitted model is refused by name instead of predicting one class for every row.
  Matrix x(6, 1);
  // The mean of the first class is 0.75e308, but the plain sum of its rows is 2.25e308, beyond the
  // largest double of about 1.8e308. A finite mean therefore needs a running or pre-divided sum.
  const double rows[] = {1e308, 0.5e308, 0.75e308, -1e308, -0.5e308, -0.75e308};
  for (std::size_t i = 0; i < 6; ++i) x(i, 0) = rows[i];
  const std::vector<double> y{0, 0, 0, 1, 1, 1};
  auto model = fit_qda({}, x, y);
  // The fit itself succeeds; the overflow is reported only by the separate check of the fitted
  // values.
  ASSERT_TRUE(model);
  EXPECT_TRUE(std::isfinite(model->class_means(0, 0)));
  auto finite = model->check_fitted_values();
  ASSERT_FALSE(finite);
  EXPECT_EQ(finite.error().message(),
            "numerical error: the fit ended with non-finite class covariances; scale the input (for "
            "example with StandardScaler)");
}

TEST(DiscriminantTest, Refusals) {
  const Blobs b = blobs();
  struct Case {
    Matrix x;
    std::vector<double> y;
    const char* lda;
    // Null means that QDA accepts the input which LDA refuses.
    const char* qda;
  };
  // LDA needs more rows than classes, so two rows with two labels fail there, while QDA still fits
  // them.
  const Case cases[] = {
      {Matrix(3, 2),
       {1.0, 1.0, 1.0},
       "invalid input: LDA requires at least 2 classes",
       "invalid input: QDA requires at least 2 classes"},
      // 0.2 and 0.7 are two classes.
      {Matrix(2, 2), {0.2, 0.7}, "invalid input: LDA requires more samples than classes", nullptr},
      {Matrix(2, 2), {0.0, 1.0}, "invalid input: LDA requires more samples than classes", nullptr},
      {Matrix(2, 2),
       {0.0},
       "dimension mismatch: expected X has 2 samples, got y has 1 samples",
       "dimension mismatch: expected X has 2 samples, got y has 1 samples"},
  };
  for (const auto& c : cases) {
    auto lda = fit_lda({}, c.x, c.y);
    ASSERT_FALSE(lda);
    EXPECT_EQ(lda.error().message(), c.lda);
    auto qda = fit_qda({}, c.x, c.y);
    if (c.qda) {
      ASSERT_FALSE(qda);
      EXPECT_EQ(qda.error().message(), c.qda);
    } else {
      EXPECT_TRUE(qda);
    }
  }
  auto lda = fit_lda({}, b.x, b.y);
  auto qda = fit_qda({}, b.x, b.y);
  ASSERT_TRUE(lda && qda);
  const char* wrong = "dimension mismatch: expected 5 features, got 4 features";
  EXPECT_EQ(lda->predict(Matrix(1, 4)).error().message(), wrong);
  EXPECT_EQ(qda->predict_proba(Matrix(1, 4)).error().message(), wrong);
  // No rows is a valid request with the right column count and gives an empty answer, not an
  // error.
  EXPECT_TRUE(lda->predict(Matrix(0, 5))->empty());
  EXPECT_TRUE(qda->predict(Matrix(0, 5))->empty());
}

TEST(DiscriminantTest, ThroughTheEstimatorContract) {
  const Blobs b = blobs();
  auto fitted = LinearDiscriminantAnalysis().fit(b.x, b.y, {});
  ASSERT_TRUE(fitted);
  EXPECT_EQ((*fitted)->predict(b.x)->size(), 60u);
  auto changed = QuadraticDiscriminantAnalysis().with_params({{"reg_param", 0.25}});
  ASSERT_TRUE(changed);
  // The cast to a reference throws if with_params returned another type, so it checks the type as
  // well as the value.
  EXPECT_EQ(dynamic_cast<const QuadraticDiscriminantAnalysis&>(**changed).config().reg_param, 0.25);
  EXPECT_TRUE((*changed)->fit(b.x, b.y, {}));
}

}  // namespace
}  // namespace verided::ml::misc
