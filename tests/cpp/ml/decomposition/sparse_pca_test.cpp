/*
 * The tests cover SparsePCA and DictionaryLearning, the sparse coder behind them, and their use
 * through transformer boxes and the registry. A fit yields a mean and a matrix whose rows are the
 * atoms; transform subtracts that mean from new rows and codes the result against the atoms.
 * Several checks rebuild a result from the lower-level functions and demand exact equality, so the
 * order of random draws and of arithmetic is part of what is tested.
 */
#include "ml/decomposition/sparse_pca.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "decomposition_test_support.hpp"
#include "ml/decomposition/registrations.hpp"
#include "ml/decomposition/transformer_boxes.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

// Euclidean length of row i, that is, of one atom.
double row_norm(const Matrix& m, std::size_t i) {
  double sum = 0.0;
  for (std::size_t j = 0; j < m.cols(); ++j) sum += m(i, j) * m(i, j);
  return std::sqrt(sum);
}

TEST(SparsePca, LearnsUnitAtomsAndRepeatsForASeed) {
  const Matrix x = gaussian_data(30, 5, 61);
  SparsePCA config;
  config.n_components = 3;
  // The value differs on purpose from the penalty of 1 used in transform; with alpha = 1 the last
  // check could not tell the two apart.
  config.alpha = 0.5;
  config.random_state = 7;
  auto a = config.fit(x), b = config.fit(x);
  ASSERT_TRUE(a && b) << error_text(a);
  EXPECT_EQ(a->components, b->components);
  EXPECT_EQ(a->n_iter, b->n_iter);
  // The run takes more than one iteration and stops before the default cap of 1000, so it was the
  // tolerance that ended it.
  EXPECT_GT(a->n_iter, 1u);
  EXPECT_LT(a->n_iter, 1000u);
  for (std::size_t i = 0; i < 3; ++i) {
    const double norm = row_norm(a->components, i);
    // An atom whose entries are all zero has no direction to normalise and stays zero, so a length
    // of exactly 0 is allowed beside 1.
    EXPECT_TRUE(std::abs(norm - 1.0) < 1e-12 || norm == 0.0) << norm;
  }
  // The fitted state keeps no alpha: new data are coded with penalty 1.
  auto codes = SparsePCA::transform(*a, x);
  ASSERT_TRUE(codes);
  // Centring uses the mean stored by the fit, as transform must do for new data too.
  Matrix centred = x;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) centred(i, j) -= a->mean[j];
  }
  EXPECT_EQ(*codes, sparse_pca::sparse_encode(centred, a->components, 1.0));
}

TEST(SparsePca, NoIterationsKeepTheNormalisedStart) {
  SparsePCA config;
  config.n_components = 2;
  config.max_iter = 0;
  config.random_state = 3;
  auto fitted = config.fit(gaussian_data(4, 3, 1));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->n_iter, 0u);
  // This replays the start by hand: 2 × 3 standard normals from seed 3 in storage order, then
  // normalised. Exact equality holds only while fit makes these draws first and in this order.
  Matrix start(2, 3);
  auto rng = core::make_rng(3);
  for (double& v : start.values()) v = core::draws::standard_normal(rng);
  sparse_pca::normalize_atoms(start);
  EXPECT_EQ(fitted->components, start);
}

TEST(SparsePca, Refusals) {
  struct Case {
    std::size_t k;
    Matrix x;
    const char* text;
  };
  // The first row has neither components nor samples and pins that the component count is checked
  // first. The last has a valid count, 2 of 3 features, and so reaches the sample check.
  const Case cases[] = {
      {0, Matrix(0, 3), "invalid parameter `n_components`: must be >= 1"},
      {4, gaussian_data(2, 3, 1),
       "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {2, Matrix(0, 3), "invalid input: X has 0 samples"},
  };
  for (const auto& c : cases) {
    SparsePCA config;
    config.n_components = c.k;
    EXPECT_EQ(error_text(config.fit(c.x)), c.text);
  }
  SparsePCA config;
  config.n_components = 3;
  auto fitted = config.fit(gaussian_data(2, 3, 1));  // k = n_features with fewer rows
  ASSERT_TRUE(fitted);
  EXPECT_EQ(error_text(SparsePCA::transform(*fitted, gaussian_data(1, 2, 1))),
            "dimension mismatch: expected 3 features, got 2 features");
}

TEST(DictionaryLearning, CodersOfTheMeanANanRowAndOneAtom) {
  const Matrix x = gaussian_data(20, 4, 62);
  // Both coders must agree on the first two probe rows; the third has an exact answer for Omp
  // only.
  for (auto algorithm :
       {DictionaryTransformAlgorithm::LassoCd, DictionaryTransformAlgorithm::Omp}) {
    DictionaryLearning config;
    config.n_components = 3;
    config.alpha = 0.1;
    config.random_state = 2;
    config.transform_algorithm = algorithm;
    auto fitted = config.fit(x);
    ASSERT_TRUE(fitted);
    Matrix probe(3, 4);
    for (std::size_t j = 0; j < 4; ++j) {
      probe(0, j) = fitted->mean[j];                                   // the mean itself
      probe(1, j) = j == 1 ? std::nan("") : 1.0;                       // a NaN row
      probe(2, j) = fitted->mean[j] + 3.0 * fitted->components(1, j);  // three times atom 1
    }
    auto codes = DictionaryLearning::transform(*fitted, probe);
    ASSERT_TRUE(codes);
    // The mean centres to exactly zero and so needs no atoms. A row with a NaN also gets zeros, so
    // the NaN does not spread into its codes.
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_EQ((*codes)(0, a), 0.0);
      EXPECT_EQ((*codes)(1, a), 0.0);
    }
    // After centring, the row is 3 times atom 1. Omp picks that atom, fits the coefficient 3 and
    // has nothing left for the others. The lasso penalty shrinks coefficients, so 3 is not
    // expected from LassoCd.
    if (algorithm == DictionaryTransformAlgorithm::Omp) {
      EXPECT_NEAR((*codes)(2, 1), 3.0, 1e-12);
      EXPECT_EQ((*codes)(2, 0), 0.0);
      EXPECT_EQ((*codes)(2, 2), 0.0);
    }
  }
}

TEST(DictionaryLearning, LassoWithoutPenaltyIsLeastSquares) {
  // A full-rank square dictionary: the unpenalised code reconstructs the sample.
  const Matrix dictionary = testing::rows_of(2, 2, {0.6, 0.8, 1.0, 0.0});
  const Matrix x = testing::rows_of(1, 2, {2.0, -1.0});
  const Matrix codes = sparse_pca::sparse_encode(x, dictionary, 0.0);
  // The second coordinate gives 0.8 · c0 = -1, so c0 = -1.25; the first then gives c1 = 2 + 0.75 =
  // 2.75. The atoms are not orthogonal, so plain projections, 0.4 and 2, would be wrong.
  EXPECT_NEAR(codes(0, 0) * 0.6 + codes(0, 1), 2.0, 1e-5);
  EXPECT_NEAR(codes(0, 0) * 0.8, -1.0, 1e-5);
}

TEST(DictionaryLearning, BoxesRegistrationsAndParams) {
  DictionaryLearning dictionary;
  SparsePCA sparse;
  // Both report the same names and defaults; transform_algorithm and random_state do not appear in
  // the map.
  EXPECT_EQ(dictionary.params(), sparse.params());
  EXPECT_EQ(sparse.params(), (core::ParamMap{{"alpha", 1.0},
                                             {"max_iter", std::int64_t{1000}},
                                             {"n_components", std::int64_t{2}},
                                             {"tol", 1e-8}}));
  const auto& registry = registry::transformer_registry();
  // This family's four, in registration order; other families register beside them.
  std::vector<std::string> ours;
  for (const auto& entry : transformer_registrations()) ours.emplace_back(entry.name);
  EXPECT_EQ(ours, (std::vector<std::string>{"DictionaryLearning", "SparsePCA", "RBFSampler", "Nystroem"}));
  for (const auto& name : ours) EXPECT_NE(registry.find(name), nullptr) << name;
  // alpha is a real parameter but arrives here as an integer, and the builder must accept it.
  auto built = registry.find("DictionaryLearning")
                   ->build({{"n_components", std::int64_t{1}}, {"alpha", std::int64_t{2}}});
  ASSERT_TRUE(built);
  const core::DataSet data = core::DataSet::dense(gaussian_data(6, 3, 63));
  // The result pairs a new fitted box with the codes of the training data. One component gives one
  // output column.
  auto done = (*built)->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(done) << error_text(done);
  EXPECT_EQ(done->second.n_features(), 1u);
  EXPECT_EQ(*done->first->dyn_transform(data)->dense_values(), *done->second.dense_values());
  // Fitting leaves the configuration box as it was: it still refuses to transform, and only the
  // returned box holds the state.
  EXPECT_TRUE((*built)->dyn_transform(data).error().is<MlError::NotFitted>());
}

}  // namespace
}  // namespace verided::ml::decomposition
