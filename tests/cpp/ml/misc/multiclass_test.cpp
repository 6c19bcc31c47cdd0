#include "ml/misc/multiclass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::ml::misc {
namespace {

// Predicts the mean of the target it was fitted on for every row, and fails to fit when
// told to: enough to observe which targets the wrappers build and how they break ties.
class MeanTarget final : public core::Estimator {
 public:
  explicit MeanTarget(bool fail = false) : fail_(fail) {}
  struct Model final : core::FittedModel {
    double mean;
    explicit Model(double m) : mean(m) {}
    Result<std::vector<double>, MlError> predict(core::MatrixView x) const override {
      return std::vector<double>(x.rows, mean);
    }
  };
  Result<std::unique_ptr<core::FittedModel>, MlError> fit(core::MatrixView, core::VectorView y,
                                                          const core::FitOptions&) const override {
    if (fail_) return unexpected(MlError::numerical("base refused"));
    double sum = 0;
    for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
    return std::make_unique<Model>(sum / static_cast<double>(y.size));
  }
  core::ParamMap params() const override { return {}; }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const core::ParamMap&) const override {
    return clone_box();
  }
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<MeanTarget>(fail_);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Classifier; }

 private:
  bool fail_;
};

struct Blobs {
  core::Matrix x;
  std::vector<double> y;
};

// Three well separated groups labelled 2, 5 and 9, 30 rows each.
Blobs blobs() {
  auto rng = core::make_rng(11);
  Blobs out{core::Matrix(90, 2), std::vector<double>(90)};
  const double centres[3][2] = {{0, 0}, {6, 0}, {0, 6}};
  const double labels[3] = {2, 5, 9};
  for (std::size_t i = 0; i < 90; ++i) {
    out.x(i, 0) = centres[i % 3][0] + core::draws::standard_normal(rng);
    out.x(i, 1) = centres[i % 3][1] + core::draws::standard_normal(rng);
    out.y[i] = labels[i % 3];
  }
  return out;
}

std::unique_ptr<core::Estimator> library(std::string_view name) {
  return std::move(*registry::estimator_registry().find(name)->factory({}));
}

TEST(MulticlassTest, LibraryBasesSeparateTheGroups) {
  const auto data = blobs();
  for (const char* name :
       {"LogisticRegression", "DecisionTreeClassifier", "KNeighborsClassifier"}) {
    const auto base = library(name);
    const auto params_before = base->params();
    const auto rest = fit_one_vs_rest(*base, data.x, data.y);
    ASSERT_TRUE(rest) << name << ": " << rest.error().message();
    EXPECT_EQ(rest->classes, (std::vector<double>{2, 5, 9}));
    EXPECT_EQ(rest->estimators.size(), 3u);
    EXPECT_GE(*score_one_vs_rest(*rest, data.x, data.y), 0.95) << name;
    const auto one = fit_one_vs_one(*base, data.x, data.y);
    ASSERT_TRUE(one) << name;
    ASSERT_EQ(one->estimators.size(), 3u);
    EXPECT_EQ(one->estimators[1].positive, 2.0);
    EXPECT_EQ(one->estimators[1].negative, 9.0);
    EXPECT_GE(*score_one_vs_one(*one, data.x, data.y), 0.95) << name;
    EXPECT_EQ(base->params(), params_before) << name;
  }
}

// Both give a tie to the smaller label: the first best class, as the reference's rules do
// (one-vs-rest's prediction is then the arg-max of its decision function).
TEST(MulticlassTest, TiesFollowTheReferencesRules) {
  struct Case {
    std::vector<double> y;
    double rest, one;
  };
  const Case cases[] = {
      // Class shares 1/5, 2/5, 2/5: the one-vs-rest tie between 2 and 3 goes to 2. Pairs:
      // (1,2) votes 2, (1,3) votes 3, (2,3) at exactly 0.5 votes 2.
      {{1, 2, 2, 3, 3}, 2, 2},
      // Equal shares everywhere: one-vs-rest takes the smallest label, every pair votes its
      // smaller one.
      {{4, 7, 4, 7, 1, 1}, 1, 1},
      // Two classes: one-vs-rest's one member (share 2/3 of the greater label) decides.
      {{0, 1, 1}, 1, 1},
  };
  for (const auto& c : cases) {
    core::Matrix x(c.y.size(), 1);
    const MeanTarget base;
    const auto rest = fit_one_vs_rest(base, x, c.y);
    const auto one = fit_one_vs_one(base, x, c.y);
    ASSERT_TRUE(rest && one);
    EXPECT_EQ((*predict_one_vs_rest(*rest, x))[0], c.rest);
    EXPECT_EQ((*predict_one_vs_one(*one, x))[0], c.one);
  }
  // A mean of exactly 0.5 from the (0, 1) pair votes 0; empty labels score NaN.
  core::Matrix x(4, 1);
  const auto pair = fit_one_vs_one(MeanTarget(), x, std::vector<double>{0, 1, 0, 1});
  EXPECT_EQ(*predict_one_vs_one(*pair, x), (std::vector<double>(4, 0.0)));
  EXPECT_TRUE(std::isnan(*score_one_vs_one(*pair, core::Matrix(0, 1), std::vector<double>{})));
}

TEST(MulticlassTest, LabelsWithinToleranceShareSamples) {
  // Two classes 1 and 1 + 1e-12: the one member, the greater class's, sees all three rows
  // as positive.
  core::Matrix x(3, 1);
  const auto rest = fit_one_vs_rest(MeanTarget(), x, std::vector<double>{1, 1 + 1e-12, 1});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->classes.size(), 2u);
  ASSERT_EQ(rest->estimators.size(), 1u);
  EXPECT_EQ(*rest->estimators.front()->predict(x), (std::vector<double>(3, 1.0)));
}

TEST(MulticlassTest, Refusals) {
  core::Matrix x(3, 1);
  const MeanTarget base;
  struct Case {
    std::vector<double> y;
    const char* text;
  };
  const Case cases[] = {
      {{1, 2}, "dimension mismatch: expected 3 samples, got 2 labels"},
      {{4, 4, 4}, "invalid input: need at least 2 classes for multi-class classification"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_one_vs_rest(base, x, c.y).error().message(), c.text);
    EXPECT_EQ(fit_one_vs_one(base, x, c.y).error().message(), c.text);
  }
  EXPECT_EQ(fit_one_vs_rest(base, core::Matrix(1, 1), std::vector<double>{3}).error().message(),
            "invalid input: need at least 2 classes for multi-class classification");
  const MeanTarget failing(true);
  EXPECT_EQ(fit_one_vs_rest(failing, x, std::vector<double>{0, 1, 2}).error().message(),
            "numerical error: base refused");
  EXPECT_EQ(fit_one_vs_one(failing, x, std::vector<double>{0, 1, 2}).error().message(),
            "numerical error: base refused");
}

}  // namespace
}  // namespace verided::ml::misc
