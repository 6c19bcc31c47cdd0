/*
 * Checks that a pipeline sends data through its transformers into an optional final estimator, and
 * that a feature union sets its transformers' outputs side by side. Pipelines and unions are only
 * configurations here: fit or fit_transform returns a separate fitted object, and predict or
 * transform is called on that. Failures come back as Result values, so the tests compare the exact
 * message. The order of the checks inside fit is part of what is tested, since some inputs are
 * wrong in two ways at once.
 */
#include "ml/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ml/linear/estimators.hpp"
#include "ml/preprocessing/standard_scaler_step.hpp"

namespace verided::ml::pipeline {
namespace {

using core::Matrix;
using preprocessing::StandardScaler;
using preprocessing::StandardScalerStep;

// Reduces a Result to one string, so a single EXPECT_EQ shows both that a call failed and why; an
// unexpected success appears as "ok" in the mismatch.
template <class T>
std::string error_of(const Result<T, MlError>& r) {
  return r ? std::string("ok") : r.error().message();
}

// Values are given row by row: matrix(2, 2, {10, 0, -1, 4}) has the rows (10, 0) and (-1, 4). The
// list must not be longer than rows · cols, because std::copy does not check the room in the
// target.
Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

// Gives every step its own unfitted scaler and a distinct name, "scale0", "scale1" and so on. A
// count of 0 gives an empty list.
std::vector<Pipeline::Step> scaler_steps(std::size_t count) {
  std::vector<Pipeline::Step> steps;
  for (std::size_t i = 0; i < count; ++i) {
    steps.push_back({"scale" + std::to_string(i),
                     TransformerStep{std::make_unique<StandardScalerStep>(StandardScaler{})}});
  }
  return steps;
}

const std::string kDenseText =
    "invalid input: expected dense dataset, got sparse \u2014 call to_dense() first";

TEST(PipelineTest, ScalerThenRegressorPredictsThroughTheFittedScaler) {
  // y = 3·x0 − 2·x1 + 5 exactly: the scaled fit recovers it, and prediction on new rows
  // goes through the training statistics.
  const Matrix x = matrix(4, 2, {0, 1, 1, 3, 2, 2, 5, 7});
  std::vector<double> y;
  // The targets are 3, 2, 7 and 6, free of noise, so a linear model can fit them exactly.
  for (std::size_t i = 0; i < 4; ++i) y.push_back(3 * x(i, 0) - 2 * x(i, 1) + 5);
  Pipeline pipeline(scaler_steps(1), Pipeline::Final{"ols", std::make_unique<linear::LinearRegression>()});
  auto fitted = pipeline.fit(DataSet::dense(x), core::VectorView(y));
  ASSERT_TRUE(fitted) << error_of(fitted);
  // The final estimator is not counted among the steps.
  ASSERT_EQ(fitted->steps().size(), 1u);
  const Matrix query = matrix(2, 2, {10, 0, -1, 4});
  auto predicted = fitted->predict(DataSet::dense(query));
  ASSERT_TRUE(predicted);
  // By the formula, 3·10 − 2·0 + 5 = 35 and 3·(−1) − 2·4 + 5 = −6. The tolerance absorbs rounding
  // in the scaling and the solve.
  EXPECT_NEAR((*predicted)[0], 35.0, 1e-9);
  EXPECT_NEAR((*predicted)[1], -6.0, 1e-9);
  EXPECT_EQ(error_of(fitted->predict(DataSet::dense(Matrix(1, 3)))),
            "dimension mismatch: expected 2 features, got 3 features");
}

TEST(PipelineTest, Refusals) {
  const DataSet x = DataSet::dense(matrix(2, 1, {1, 2}));
  const std::vector<double> y = {1, 2};

  std::vector<Pipeline::Step> misplaced = scaler_steps(1);
  // Building the pipeline with an estimator among its steps raises nothing; the error comes from
  // fit.
  misplaced.push_back({"ols", EstimatorStep{std::make_unique<linear::LinearRegression>()}});
  EXPECT_EQ(error_of(Pipeline(std::move(misplaced), std::nullopt).fit(x, core::VectorView(y))),
            "invalid input: estimator step found in transformer list \u2014 use final_estimator "
            "instead");

  // Used for two fits: the first lacks only y, the second has y but sparse data, so each message
  // has a single cause.
  Pipeline with_final(scaler_steps(2), Pipeline::Final{"ols", std::make_unique<linear::LinearRegression>()});
  EXPECT_EQ(error_of(with_final.fit(x, std::nullopt)),
            "invalid input: final estimator requires target y");
  const DataSet sparse(DataSet::Sparse{core::SparseMatrix{2, 1}, std::nullopt});
  EXPECT_EQ(error_of(with_final.fit(sparse, core::VectorView(y))), kDenseText);

  // Transformers only: fits without y, and predict says there is nothing to predict with.
  auto transformers_only = Pipeline(scaler_steps(2), std::nullopt).fit(x, std::nullopt);
  ASSERT_TRUE(transformers_only);
  EXPECT_EQ(error_of(transformers_only->predict(x)),
            "this Pipeline has no final estimator \u2014 cannot predict instance is not fitted "
            "yet \u2014 call fit() first");
  // A final estimator with a step whose output is sparse is refused before y is looked at.
  struct Sparsify final : DynTransformer {
    // Ignores the cell values and keeps the row count, so the sparse form of the output is what
    // the next stage objects to. There is no state to learn, hence a plain clone serves as the
    // fitted box.
    Result<FitTransformed, MlError> dyn_fit_transform(const DataSet& d,
                                                      std::optional<core::VectorView>) const override {
      return FitTransformed(clone_box(), DataSet(DataSet::Sparse{core::SparseMatrix{d.n_samples(), 1}, std::nullopt}));
    }
    Result<DataSet, MlError> dyn_transform(const DataSet& d) const override {
      return DataSet(DataSet::Sparse{core::SparseMatrix{d.n_samples(), 1}, std::nullopt});
    }
    std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<Sparsify>(); }
  };
  std::vector<Pipeline::Step> sparse_steps;
  sparse_steps.push_back({"sparse", TransformerStep{std::make_unique<Sparsify>()}});
  Pipeline sparse_then_final(std::move(sparse_steps),
                             Pipeline::Final{"ols", std::make_unique<linear::LinearRegression>()});
  EXPECT_EQ(error_of(sparse_then_final.fit(x, std::nullopt)), kDenseText);
}

TEST(FeatureUnionTest, OutputsSideBySideAtAnyJobs) {
  const Matrix values = matrix(3, 2, {1, 10, 2, 20, 3, 60});
  for (std::int32_t jobs : {1, 4, -1}) {
    std::vector<FeatureUnion::Entry> entries;
    entries.push_back({"scaled", std::make_unique<StandardScalerStep>(StandardScaler{})});
    // With both switches off this scaler passes its input through, which makes its block easy to
    // recognise in the joined output.
    entries.push_back({"plain", std::make_unique<StandardScalerStep>(StandardScaler{false, false})});
    FeatureUnion union_of(std::move(entries), jobs);
    auto fitted = union_of.fit_transform(DataSet::dense(values), std::nullopt);
    ASSERT_TRUE(fitted) << error_of(fitted);
    ASSERT_EQ(fitted->second.n_features(), 4u);
    const Matrix& out = *fitted->second.dense_values();
    // Column 0 holds 1, 2, 3: mean 2 and population deviation √(2/3), so the first cell is
    // −1/√(2/3) = −√1.5. Columns 0 and 1 are the scaled block, 2 and 3 the plain one, in entry
    // order.
    EXPECT_NEAR(out(0, 0), -std::sqrt(1.5), 1e-12);
    EXPECT_EQ(out(2, 3), 60.0);
    auto again = fitted->first.transform(DataSet::dense(values));
    ASSERT_TRUE(again);
    // Exact equality is intended: transforming the training data again must repeat the
    // fit_transform output bit for bit, whatever the job count.
    EXPECT_EQ(*again->dense_values(), out);
  }
  // The first failure in list order is reported.
  std::vector<FeatureUnion::Entry> entries;
  entries.push_back({"ok", std::make_unique<StandardScalerStep>(StandardScaler{})});
  entries.push_back({"bad", std::make_unique<StandardScalerStep>(StandardScaler{})});
  const DataSet sparse(DataSet::Sparse{core::SparseMatrix{2, 1}, std::nullopt});
  EXPECT_EQ(error_of(FeatureUnion(std::move(entries), 2).fit_transform(sparse, std::nullopt)),
            kDenseText);
}

}  // namespace
}  // namespace verided::ml::pipeline
