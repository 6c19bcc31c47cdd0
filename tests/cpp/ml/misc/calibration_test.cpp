/*
 * Checks the probability calibrators against results worked out independently: the sigmoid fit by
 * its gradient, and the calibrated classifier by refitting its chunks one at a time. The tests
 * share ten decision values and their labels, and part() cuts the same consecutive ranges from
 * both, so the order of the rows decides which samples a chunk holds. The free fitting functions
 * come first, and the last test goes through the estimator class with its shape and parameter
 * checks.
 */
#include "ml/misc/calibration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

const std::vector<double> kD = {-2.0, -1.5, 0.3, -0.5, 0.2, 1.0, -0.1, 1.8, 2.5, 0.7};
// Six positives and four negatives. The value 0.3 is negative while -0.5 and -0.1 are positive, so
// no threshold separates the classes; separable data is tested apart.
const std::vector<double> kY = {0, 0, 0, 1, 0, 1, 1, 1, 1, 1};

// Views the half-open range [begin, end) of v without copying, so v must outlive the result and
// begin <= end <= v.size() must hold.
core::VectorView part(const std::vector<double>& v, std::size_t begin, std::size_t end) {
  return {v.data() + begin, end - begin};
}

TEST(CalibrationTest, SigmoidSolvesPlattsStationarityConditions) {
  const auto s = fit_sigmoid_calibrator(kD, kY);
  ASSERT_TRUE(s);
  // Targets with 6 positives and 4 negatives: 7/8 and 1/6; the fit zeroes the gradient.
  double ga = 0, gb = 0;
  for (std::size_t i = 0; i < kD.size(); ++i) {
    const double p = 1.0 / (1.0 + std::exp(-(s->a * kD[i] + s->b)));
    // The smoothed targets are (6 + 1) / (6 + 2) for a positive and 1 / (4 + 2) for a negative.
    const double t = kY[i] > 0.5 ? 7.0 / 8.0 : 1.0 / 6.0;
    // These sums are the derivatives of the cross-entropy by a and by b; both vanish at its
    // minimum.
    ga += (p - t) * kD[i];
    gb += p - t;
  }
  EXPECT_NEAR(ga, 0.0, 1e-9);
  EXPECT_NEAR(gb, 0.0, 1e-9);
  // The model is 1 / (1 + exp(-(a d + b))), so a positive slope means that larger decision values
  // are more probably positive.
  EXPECT_GT(s->a, 0.0);

  // Separable values stay finite: probabilities are clamped and the steps are capped.
  const auto separable =
      fit_sigmoid_calibrator(std::vector<double>{-3, -2, 2, 3}, std::vector<double>{0, 0, 1, 1});
  ASSERT_TRUE(separable);
  EXPECT_TRUE(std::isfinite(separable->a) && std::isfinite(separable->b));
  EXPECT_EQ(fit_sigmoid_calibrator(std::vector<double>{}, std::vector<double>{}).error().message(),
            "invalid input: empty decision values");
}

TEST(CalibrationTest, ConsecutiveChunksOneCalibratorEach) {
  struct Case {
    std::int64_t cv;
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
  };
  // The chunk length is n / cv rounded down and the last chunk takes the remainder: 10 / 3 gives
  // 3, so the last one runs from 6 to 10. Four samples with cv 5 would give length 0, and that
  // case, like a cv of 1, 0 or below, fits one calibrator on the whole range.
  const Case cases[] = {
      {3, 10, {{0, 3}, {3, 6}, {6, 10}}},
      {5, 4, {{0, 4}}},
      {0, 10, {{0, 10}}},
      {1, 10, {{0, 10}}},
      {-3, 10, {{0, 10}}},
      {2, 10, {{0, 5}, {5, 10}}},
  };
  for (const auto& c : cases) {
    CalibratedClassifierConfig config;
    config.cv = c.cv;
    const auto fitted = fit_calibrated(config, part(kD, 0, c.n), part(kY, 0, c.n));
    ASSERT_TRUE(fitted) << c.cv;
    ASSERT_EQ(fitted->calibrators().size(), c.chunks.size()) << c.cv;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      const auto& [begin, end] = c.chunks[i];
      // With cv 3 the first chunk holds only label 0 and the last only label 1, so a chunk of a
      // single class must fit too.
      const auto expected = *fit_sigmoid_calibrator(part(kD, begin, end), part(kY, begin, end));
      const auto& got = std::get<SigmoidCalibrator>(fitted->calibrators()[i]);
      // Exact equality is meant: both sides run the same arithmetic on the same rows.
      EXPECT_EQ(got.a, expected.a) << c.cv << " chunk " << i;
      EXPECT_EQ(got.b, expected.b) << c.cv << " chunk " << i;
    }
  }
}

TEST(CalibrationTest, ProbabilitiesAverageTheCalibrators) {
  CalibratedClassifierConfig config;
  config.method = "isotonic";
  config.cv = 2;
  const auto fitted = fit_calibrated(config, kD, kY);
  ASSERT_TRUE(fitted);
  const auto first = *fit_isotonic({}, part(kD, 0, 5), part(kY, 0, 5));
  const auto second = *fit_isotonic({}, part(kD, 5, 10), part(kY, 5, 10));
  const std::vector<double> probes = {-5.0, -0.5, 0.25, 1.2, 9.0};
  const auto proba = fitted->predict_proba(probes);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // At 0.25 the first half has pooled the labels 1, 0, 0 at -0.5, 0.2 and 0.3 into 1/3, and the
    // second half has only positives, so p = (1/3 + 1) / 2 = 2/3.
    const double p = (*first.predict_one(probes[i]) + *second.predict_one(probes[i])) / 2;
    EXPECT_DOUBLE_EQ(proba(i, 1), p) << probes[i];
    EXPECT_DOUBLE_EQ(proba(i, 0), 1.0 - p) << probes[i];
  }
  // A probability of exactly one half is the positive label.
  const FittedCalibratedClassifier half({SigmoidCalibrator{0.0, 0.0}});
  // With a = b = 0 the sigmoid is 1 / (1 + 1) = 0.5 whatever the input.
  EXPECT_EQ(*half.predict(core::MatrixView::row_major(probes.data(), 2, 1)),
            (std::vector<double>{1.0, 1.0}));
}

TEST(CalibrationTest, EstimatorChecksAndParams) {
  const CalibratedClassifierCV estimator;
  std::vector<double> two = {1, 2, 3, 4};
  const auto x2 = core::MatrixView::row_major(two.data(), 2, 2);
  // This input has two faults, three labels and two columns; the row count is reported first.
  EXPECT_EQ(estimator.fit(x2, std::vector<double>{0, 1, 1}, {}).error().message(),
            "dimension mismatch: expected X has 2 samples, got y has 3 samples");
  EXPECT_EQ(estimator.fit(x2, std::vector<double>{0, 1}, {}).error().message(),
            "dimension mismatch: expected 1 feature (decision function values), got 2 features");
  CalibratedClassifierConfig whole;
  whole.cv = 1;
  auto model = CalibratedClassifierCV(whole).fit(
      core::MatrixView::row_major(kD.data(), kD.size(), 1), kY, {});
  ASSERT_TRUE(model);
  EXPECT_EQ((*model)->predict(x2).error().message(),
            "dimension mismatch: expected 1 feature (decision function values), got 2 features");
  const auto labels = *(*model)->predict(core::MatrixView::row_major(kD.data(), kD.size(), 1));
  EXPECT_EQ(labels.front(), 0.0);
  EXPECT_EQ(labels.back(), 1.0);

  EXPECT_EQ(estimator.with_params({{"method", std::string("Isotonic")}}).error().message(),
            "invalid parameter `method`: expected 'sigmoid' or 'isotonic', got 'Isotonic'");
  // The estimator is const, so the changed parameters arrive in a new object.
  auto next =
      estimator.with_params({{"cv", std::int64_t{10}}, {"method", std::string("isotonic")}});
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)->params(),
            (ParamMap{{"cv", std::int64_t{10}}, {"method", std::string("isotonic")}}));
}

}  // namespace
}  // namespace verided::ml::misc
