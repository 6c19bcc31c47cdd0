/*
 * The tests fit NMF and LatentDirichletAllocation on two small fixed inputs and check the factors,
 * iteration counts, refusal texts and reported parameters. A configuration is a plain value: fit
 * returns either the fitted state or an error, and the static transform takes that state together
 * with new rows. The fixtures are an exact low-rank product for NMF and a word-count table with
 * one empty document for LDA. Refusals are compared as whole strings, so rewording a message
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "decomposition_test_support.hpp"
#include "ml/decomposition/lda.hpp"
#include "ml/decomposition/nmf.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;

// An exact product of non-negative 12 × 2 and 2 × 5 factors.
Matrix non_negative_product() {
  // One generator feeds both factors, left first, so swapping the loops or changing the seed
  // changes the data. The product has rank at most 2, which the default of two NMF components can
  // represent exactly.
  auto rng = core::make_rng(71);
  Matrix left(12, 2), right(2, 5), x(12, 5);
  for (double& v : left.values()) v = core::draws::uniform_f64(rng);
  for (double& v : right.values()) v = core::draws::uniform_f64(rng);
  for (std::size_t i = 0; i < 12; ++i) {
    for (std::size_t j = 0; j < 5; ++j)
      x(i, j) = left(i, 0) * right(0, j) + left(i, 1) * right(1, j);
  }
  return x;
}

TEST(Nmf, FactorsAnExactProductFromEitherStart) {
  const Matrix x = non_negative_product();
  // This is the Frobenius norm of x. It makes the error bound below relative: the remaining error
  // must be under 2 % of the size of the data.
  double norm = 0.0;
  for (double v : x.values()) norm += v * v;
  norm = std::sqrt(norm);
  for (auto init : {NmfInit::Random, NmfInit::Nndsvd}) {
    const NMF config{.max_iter = 2000, .tol = 1e-10, .random_state = 4, .init = init};
    auto fitted = config.fit(x);
    ASSERT_TRUE(fitted) << error_text(fitted);
    EXPECT_LT(fitted->reconstruction_err, 2e-2 * norm) << static_cast<int>(init);
    // A comparison with NaN is false, so these checks also fail on a NaN factor and not just on a
    // negative one.
    for (double v : fitted->components.values()) EXPECT_GE(v, 0.0);
    for (double v : fitted->w.values()) EXPECT_GE(v, 0.0);
    // The second fit must repeat the first bit for bit, including its iteration count. The
    // matrices are compared exactly, with no tolerance.
    auto again = config.fit(x);
    EXPECT_EQ(again->components, fitted->components);
    EXPECT_EQ(again->n_iter, fitted->n_iter);
  }
}

TEST(Nmf, IterationCountsAndTheEmptyLoop) {
  const Matrix x = non_negative_product();
  // With no iterations the error is never measured and stays at infinity, so a caller must not
  // read it as the quality of the start.
  auto none = NMF{.max_iter = 0, .random_state = 1}.fit(x);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->n_iter, 0u);
  EXPECT_EQ(none->reconstruction_err, std::numeric_limits<double>::infinity());
  // Here the cap of one iteration ends the run before the tolerance can matter.
  EXPECT_EQ((NMF{.max_iter = 1, .tol = 1e9, .random_state = 1}.fit(x))->n_iter, 1u);
  // A huge tolerance is met as soon as a change can be measured: the second iteration.
  EXPECT_EQ((NMF{.max_iter = 50, .tol = 1e9, .random_state = 1}.fit(x))->n_iter, 2u);
  // Zero iterations expose the starting w untouched. For an all-zero input each entry is 1e-10 and
  // not 0.
  auto zeros = NMF{.max_iter = 0, .random_state = 1}.fit(Matrix(3, 3));
  for (double v : zeros->w.values()) EXPECT_EQ(v, 1e-10);
}

TEST(Nmf, RefusalsAndTransform) {
  struct Case {
    NMF config;
    Matrix x;
    const char* text;
  };
  // Each row breaks one rule. The last asks for 3 components of a 2 × 4 matrix, whose smaller side
  // is 2.
  const Case cases[] = {
      {{},
       testing::rows_of(2, 2, {1, -1, 0, 0}),
       "invalid input: negative values in NMF input — this is not supported"},
      {{.n_components = 0}, Matrix(2, 2), "invalid parameter `n_components`: must be >= 1"},
      {{.n_components = 3},
       Matrix(2, 4),
       "invalid parameter `n_components`: must be <= min(n_samples, n_features) = 2, got 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x)), c.text);
  // Negative zero compares equal to zero and must be accepted; a check of the sign bit would
  // refuse it.
  EXPECT_TRUE((NMF{}.fit(testing::rows_of(2, 2, {-0.0, 1, 2, 3}))));
  auto fitted = NMF{.random_state = 2}.fit(non_negative_product());
  ASSERT_TRUE(fitted);
  // NaN is refused under the negative-value text. A test of the form v < 0 would let it through,
  // because that comparison is false for NaN.
  EXPECT_EQ(error_text(NMF::transform(*fitted, testing::rows_of(1, 5, {1, std::nan(""), 0, 0, 0}))),
            "invalid input: negative values in NMF transform input — this is not supported");
  EXPECT_EQ(error_text(NMF::transform(*fitted, Matrix(1, 4))),
            "dimension mismatch: expected 5 features, got 4 features");
  // Zero rows get codes of exactly 0, unlike the small positive start seen above with max_iter =
  // 0.
  auto zero_codes = NMF::transform(*fitted, Matrix(2, 5));
  for (double v : zero_codes->values()) EXPECT_EQ(v, 0.0);
  // The map leaves out init and random_state, so it does not describe a configuration completely.
  EXPECT_EQ(NMF{}.params(), (core::ParamMap{{"max_iter", std::int64_t{200}},
                                            {"n_components", std::int64_t{2}},
                                            {"tol", 1e-4}}));
}

// Four documents over five words. The last row is all zeros: the empty document that the tests
// below look up as row 3.
Matrix counts() {
  return testing::rows_of(4, 5, {3, 0, 1, 0, 2, 0, 4, 0, 1, 0, 2, 1, 0, 0, 5, 0, 0, 0, 0, 0});
}

double row_sum(const Matrix& m, std::size_t i) {
  double s = 0.0;
  for (std::size_t j = 0; j < m.cols(); ++j) s += m(i, j);
  return s;
}

TEST(Lda, DistributionsAndTheEmptyDocument) {
  const LatentDirichletAllocation config{.n_components = 3, .max_iter = 5, .random_state = 9};
  auto fitted = config.fit(counts());
  ASSERT_TRUE(fitted) << error_text(fitted);
  // All five iterations are counted; the run does not end early.
  EXPECT_EQ(fitted->n_iter, 5u);
  // With no prior given, the fit uses 1 / n_components, here 1/3.
  EXPECT_NEAR(fitted->doc_topic_prior, 1.0 / 3.0, 1e-15);
  // Each topic is a distribution over the words, so the rows of components sum to 1, not the
  // columns.
  for (std::size_t t = 0; t < 3; ++t) EXPECT_NEAR(row_sum(fitted->components, t), 1.0, 1e-12);
  auto docs = LatentDirichletAllocation::transform(*fitted, counts());
  ASSERT_TRUE(docs);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(row_sum(*docs, i), 1.0, 1e-12);
  // Only the prior is left for this row: 1/3 for each of three topics, divided by their sum of 1,
  // gives 1/3.
  for (std::size_t t = 0; t < 3; ++t) EXPECT_NEAR((*docs)(3, t), 1.0 / 3.0, 1e-12);  // no words
  EXPECT_EQ(config.fit(counts())->components, fitted->components);
  // Without a prior an empty document stays all zeros.
  auto bare =
      LatentDirichletAllocation{.n_components = 2, .doc_topic_prior = 0.0, .random_state = 1}.fit(
          counts());
  // Normalising this row would divide 0 by 0. Comparing with 0.0 also rules out NaN.
  for (std::size_t t = 0; t < 2; ++t) EXPECT_EQ(bare->doc_topic(3, t), 0.0);
}

TEST(Lda, StartAndLearningMethods) {
  // Without an iteration doc_topic stays zero even for the three documents that have words, so its
  // rows are not distributions here.
  auto none =
      LatentDirichletAllocation{.n_components = 2, .max_iter = 0, .random_state = 5}.fit(counts());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->n_iter, 0u);
  for (double v : none->doc_topic.values()) EXPECT_EQ(v, 0.0);
  // The same seed gives both methods the same start, and a single iteration must bring them to the
  // same topics. The tolerance of 1e-14 leaves room for rounding only.
  auto batch =
      LatentDirichletAllocation{.n_components = 2, .max_iter = 1, .random_state = 5}.fit(counts());
  auto online = LatentDirichletAllocation{.n_components = 2,
                                          .max_iter = 1,
                                          .learning_method = LdaLearningMethod::Online,
                                          .random_state = 5}
                    .fit(counts());
  testing::expect_near_matrix(online->components, batch->components, 1e-14);
  // Over several online iterations the topics must still come out as distributions.
  auto longer = LatentDirichletAllocation{.n_components = 2,
                                          .max_iter = 4,
                                          .learning_method = LdaLearningMethod::Online,
                                          .random_state = 5}
                    .fit(counts());
  for (std::size_t t = 0; t < 2; ++t) EXPECT_NEAR(row_sum(longer->components, t), 1.0, 1e-12);
}

TEST(Lda, RefusalsAndParams) {
  struct Case {
    LatentDirichletAllocation config;
    Matrix x;
    const char* text;
  };
  // The second row breaks two rules, no components and no samples, and pins that the component
  // count is reported first. The third has the same empty matrix with a valid count and so reaches
  // the sample check.
  const Case cases[] = {
      {{},
       testing::rows_of(1, 2, {-1, 0}),
       "invalid input: negative values in LDA input (document-term matrix) — this is not "
       "supported"},
      {{.n_components = 0}, Matrix(0, 2), "invalid parameter `n_components`: must be >= 1"},
      {{}, Matrix(0, 2), "invalid input: X has 0 samples"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x)), c.text);
  // The default of 10 topics exceeds both the 4 documents and the 5 words. LDA accepts this,
  // whereas NMF limits its components by the smaller side.
  auto fitted = LatentDirichletAllocation{.random_state = 1}.fit(counts());
  EXPECT_EQ(error_text(LatentDirichletAllocation::transform(*fitted, Matrix(1, 4))),
            "dimension mismatch: expected 5 features, got 4 features");
  EXPECT_EQ(error_text(LatentDirichletAllocation::transform(
                *fitted, testing::rows_of(1, 5, {0, 0, std::nan(""), 0, 0}))),
            "invalid input: negative values in LDA transform input — this is not supported");
  // Unset priors are reported as ParamNone, not as the value that fit derives from n_components.
  EXPECT_EQ(LatentDirichletAllocation{}.params(),
            (core::ParamMap{{"doc_topic_prior", core::ParamNone{}},
                            {"learning_decay", 0.7},
                            {"max_iter", std::int64_t{10}},
                            {"n_components", std::int64_t{10}},
                            {"topic_word_prior", core::ParamNone{}}}));
}

}  // namespace
}  // namespace verided::ml::decomposition
