/*
 * Checks retrieval metrics against values worked out by hand, first one at a time and then
 * averaged over a batch of queries. Tables drive the tests of precision, recall, reciprocal rank
 * and NDCG, and a reference computation with a full sort checks NDCG over many lengths and
 * cut-offs. The batch tests build queries with optional scores and token counts and follow which
 * of them enter each mean. NaN stands for an undefined result throughout, so comparisons go
 * through a helper that accepts it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/float_specials.hpp"
#include "vantor/rag_provenance/retrieval_metrics.hpp"

namespace rp = verided::vantor::rag_provenance;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;
using Ids = std::vector<std::string>;

// Compares a metric with its expected value, NaN included.
void expect_metric(double actual, double expected) {
  // NaN is unequal to itself, so the ordinary comparison would fail even where NaN is the right
  // answer.
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << actual;
  else
    EXPECT_DOUBLE_EQ(actual, expected);
}

// The cut-off k applies to precision and recall, while the reciprocal rank is expected to be the
// same for any k.
struct AtKCase {
  Ids retrieved;
  Ids relevant;
  std::uint64_t k;
  double precision;
  double recall;
  double reciprocal_rank;
};

TEST(RetrievalMetrics, PrecisionRecallAndReciprocalRankMatchHandComputedValues) {
  // Precision divides the hits among the first k by k, and recall divides them by the length of
  // the relevant list. For a, b, c against c, c with k=3 there is one hit, giving 1/3 and 1/2.
  // With no relevant ids recall is 0/0 and so NaN, while precision and rank are plain zeros.
  const AtKCase cases[]{
      {{"a", "b"}, {"a"}, 3, 1.0 / 3, 1.0, 1.0},
      {{"x", "a"}, {"a"}, 1, 0.0, 0.0, 0.5},           // the rank looks past k
      {{"a", "a"}, {"a"}, 2, 1.0, 2.0, 1.0},           // a repeated id counts at each position
      {{"a", "b"}, {"a", "b"}, 5, 0.4, 1.0, 1.0},      // the denominator stays k
      {{"x", "y", "a"}, {"a"}, 2, 0.0, 0.0, 1.0 / 3},  // no cut-off for the rank
      {{"a", "b", "c"}, {"c", "c"}, 3, 1.0 / 3, 0.5, 1.0 / 3},  // repeated relevant ids count in the length
      {{}, {"a"}, 3, 0.0, 0.0, 0.0},
      {{"a"}, {}, 3, 0.0, kNaN, 0.0},
      {{}, {}, 1, 0.0, kNaN, 0.0},
      {{"A"}, {"a"}, 1, 0.0, 0.0, 0.0},  // bytes compared exactly
  };
  for (const AtKCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "retrieved " << testing::PrintToString(c.retrieved) << " relevant "
                                    << testing::PrintToString(c.relevant) << " k=" << c.k);
    expect_metric(rp::precision_at_k(c.retrieved, c.relevant, c.k).value(), c.precision);
    expect_metric(rp::recall_at_k(c.retrieved, c.relevant, c.k).value(), c.recall);
    expect_metric(rp::reciprocal_rank(c.retrieved, c.relevant), c.reciprocal_rank);
    // The same inputs go in again as string views, so both element types must agree. The views
    // point into the strings of the case, which outlive them.
    const std::vector<std::string_view> retrieved(c.retrieved.begin(), c.retrieved.end());
    const std::vector<std::string_view> relevant(c.relevant.begin(), c.relevant.end());
    expect_metric(rp::precision_at_k(retrieved, relevant, c.k).value(), c.precision);
    expect_metric(rp::recall_at_k(retrieved, relevant, c.k).value(), c.recall);
    expect_metric(rp::reciprocal_rank(retrieved, relevant), c.reciprocal_rank);
  }
}

TEST(RetrievalMetrics, LongRelevantListsMatchTheSameWay) {
  // With 40 relevant ids, the first four retrieved hold doc-39 twice, so precision is 2/4. The
  // fifth adds doc-0, so recall is 3/40, and the first hit at position two gives a rank of 1/2.
  Ids relevant;
  for (int i = 0; i < 40; ++i) relevant.push_back("doc-" + std::to_string(i));
  const Ids retrieved{"x", "doc-39", "doc-39", "y", "doc-0"};
  EXPECT_DOUBLE_EQ(rp::precision_at_k(retrieved, relevant, 4).value(), 0.5);
  EXPECT_DOUBLE_EQ(rp::recall_at_k(retrieved, relevant, 5).value(), 3.0 / 40);
  EXPECT_DOUBLE_EQ(rp::reciprocal_rank(retrieved, relevant), 0.5);
}

// Ids compare by every byte, whatever their length: for each length up to past one machine
// word, ids that differ from the relevant one in a single byte, or are one byte longer or
// shorter, stand before it and never match.
TEST(RetrievalMetrics, IdsMatchOnEveryByteWhateverTheirLength) {
  // For n=2 the list is Zb, aZ, abZ, Zab, b, ab: five near misses and then the id itself, so the
  // reciprocal rank is 1/6. A false match on any of the earlier ones would raise it.
  for (std::size_t n = 0; n <= 12; ++n) {
    std::string id;
    for (std::size_t i = 0; i < n; ++i) id += static_cast<char>('a' + i);
    Ids retrieved;
    for (std::size_t i = 0; i < n; ++i) {
      std::string other = id;
      other[i] = 'Z';
      retrieved.push_back(other);
    }
    retrieved.push_back(id + "Z");
    retrieved.push_back("Z" + id);
    // The empty id has nothing to cut off, and substr(1) on it would throw.
    if (n > 0) retrieved.push_back(id.substr(1));
    retrieved.push_back(id);
    SCOPED_TRACE(testing::Message() << "id of length " << n);
    const Ids relevant{id};
    EXPECT_DOUBLE_EQ(rp::reciprocal_rank(retrieved, relevant), 1.0 / static_cast<double>(retrieved.size()));
    // A cut-off one short of the list leaves out the exact id, so a hit here could come only from
    // a near miss.
    EXPECT_DOUBLE_EQ(rp::precision_at_k(retrieved, relevant, retrieved.size() - 1).value(), 0.0);
    const std::vector<std::string_view> retrieved_views(retrieved.begin(), retrieved.end());
    const std::vector<std::string_view> relevant_views{id};
    EXPECT_DOUBLE_EQ(rp::reciprocal_rank(retrieved_views, relevant_views), 1.0 / static_cast<double>(retrieved.size()));
  }
}

TEST(RetrievalMetrics, ZeroKAndLengthMismatchesAreRefusedWithTheirTexts) {
  EXPECT_EQ(rp::precision_at_k(Ids{}, Ids{}, 0).error().message(), "k must be >= 1 for precision_at_k (got k=0)");
  EXPECT_EQ(rp::recall_at_k(Ids{}, Ids{}, 0).error().message(), "k must be >= 1 for recall_at_k (got k=0)");
  // k is tested before the lengths.
  const std::vector<double> two{1, 2};
  // Both arguments are wrong here, a length of 1 against two scores and a k of zero, and the error
  // has to be the one about k.
  EXPECT_EQ(rp::ndcg_at_k(1, two, 0).error().message(), "k must be >= 1 for ndcg_at_k (got k=0)");
  const auto mismatch = rp::ndcg_at_k(3, two, 3);
  EXPECT_EQ(mismatch.error().kind, rp::MetricError::Kind::ScoresLengthMismatch);
  EXPECT_EQ(mismatch.error().message(), "relevance_scores length (2) must equal retrieved length (3) for NDCG");
  const std::vector<Ids> batches{{"a"}, {"b"}};
  const std::vector<Ids> relevant{{"a"}};
  EXPECT_EQ(rp::mean_reciprocal_rank(rp::IdLists::of(batches), rp::IdLists::of(relevant)).error().message(),
            "batch length mismatch: retrieved=2, relevant=1 (MRR requires one relevant list per retrieved list)");
}

TEST(RetrievalMetrics, MeanReciprocalRank) {
  // The mean over no queries is undefined and gives NaN, not an error and not zero.
  expect_metric(rp::mean_reciprocal_rank(rp::IdLists{}, rp::IdLists{}).value(), kNaN);
  // The empty list in the middle checks that the boundaries between lists are kept. It contributes
  // a rank of 0 and still counts in the divisor, so the mean is (1 + 0 + 1/3) / 3, or 4/9.
  const std::vector<Ids> retrieved{{"a", "b"}, {}, {"x", "y", "a"}};
  const std::vector<Ids> relevant{{"a"}, {"a"}, {"a"}};
  const rp::IdLists retrieved_lists = rp::IdLists::of(retrieved);
  EXPECT_EQ(retrieved_lists.list(1).size(), 0u);
  EXPECT_EQ(retrieved_lists.list(2)[2], "a");
  EXPECT_DOUBLE_EQ(rp::mean_reciprocal_rank(retrieved_lists, rp::IdLists::of(relevant)).value(),
                   (1.0 + 0.0 + 1.0 / 3) / 3);
}

// The scores are given in retrieved order, and the ideal order is derived from them by the code
// under test.
struct NdcgCase {
  std::vector<double> scores;
  std::uint64_t k;
  double expected;
};

TEST(RetrievalMetrics, NdcgMatchesHandComputedValues) {
  // For scores 1, 2, 3 the gain is 1 + 2/log2(3) + 3/2, about 3.762, and the ideal order 3, 2, 1
  // gives 3 + 2/log2(3) + 1/2, about 4.762. Their ratio is the 0.78999 expected below.
  const NdcgCase cases[]{
      {{3, 2, 1}, 3, 1.0},
      {{1, 2, 3}, 3, 0.7899980042460358},
      {{0, 0, 1}, 2, 0.0},  // the ideal order is taken over all scores
      {{0, 0}, 5, 0.0},     // IDCG zero
      {{}, 3, 0.0},
      {{1, 3}, 1, 1.0 / 3},
      {{2, 0, 1}, 10, (2 + 1 / 2.0) / (2 + 1 / std::log2(3.0))},
      {{1, kNaN}, 1, kNaN},  // a positive NaN tops the ideal order and enters IDCG
      {{kNaN, 1}, 1, kNaN},
      {{1, -kNaN}, 1, 1.0},     // a negative NaN sorts last and stays out of both sums at k=1
      {{-1, 1}, 2, -1.0},     // (-1 + 1/log2 3) / (1 - 1/log2 3): not clamped
      {{kInf, 1}, 2, kNaN},
  };
  for (const NdcgCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "scores " << testing::PrintToString(c.scores) << " k=" << c.k);
    expect_metric(rp::ndcg_at_k(c.scores.size(), c.scores, c.k).value(), c.expected);
  }
}

// The ideal order is found by insertion for a small k and by sorting otherwise, on the stack
// or the heap by the list's length: every way gives, bit for bit, the value of a plain sort
// of all the scores under the IEEE 754 total order, ties, signed zeros and NaNs included.
TEST(RetrievalMetrics, NdcgIdealOrderAgreesWithAFullSortAtEveryLengthAndK) {
  const double pool[]{3, 2, 2, 1, 0, -0.0, -1, 0.5, kNaN, -kNaN, kInf, -kInf};
  // The seed is fixed, so a failing case comes up again on the next run with the same standard
  // library.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
  // Turns a double into an integer that sorts in the IEEE 754 total order. Negative doubles have
  // bit patterns that grow with magnitude, so their lower 63 bits are flipped to reverse them.
  // Negative zero, for example, becomes -1 and lands just below positive zero at 0.
  const auto key = [](double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  for (std::size_t n : {1, 2, 15, 16, 17, 20, 63, 64, 65, 100}) {
    for (std::uint64_t k : {1, 5, 16, 17, 40, 200}) {
      // Infinities and NaNs easily turn the whole ratio into NaN, which leaves no bits to compare.
      // The finite round makes sure that the exact comparison is also exercised.
      for (bool finite : {true, false}) {
        std::vector<double> scores(n);
        for (double& s : scores) {
          do s = pool[pick(random)];
          while (finite && !std::isfinite(s));
        }
        std::vector<double> ideal = scores;
        // An unstable sort is enough, because two scores with equal keys have the same bits and
        // swapping them changes nothing.
        std::sort(ideal.begin(), ideal.end(), [&](double a, double b) { return key(a) > key(b); });
        // A k beyond the list is cut to its length. With n=15 and k=200, for instance, both sums
        // run over 15 terms.
        const std::size_t m = std::min<std::size_t>(k, n);
        // The terms have to be added from the first position onward with this same discount.
        // Floating-point addition depends on order, and the result is compared bit for bit.
        double dcg = 0, idcg = 0;
        for (std::size_t i = 0; i < m; ++i) {
          dcg += scores[i] / std::log2(static_cast<double>(i) + 2.0);
          idcg += ideal[i] / std::log2(static_cast<double>(i) + 2.0);
        }
        // An ideal gain of zero yields 0 by rule, where the plain division could give NaN.
        const double expected = idcg == 0.0 ? 0.0 : dcg / idcg;
        SCOPED_TRACE(testing::Message() << "n=" << n << " k=" << k << " scores " << testing::PrintToString(scores));
        const double actual = rp::ndcg_at_k(n, scores, k).value();
        // NaN has many bit patterns, so for an undefined result it is enough that both sides are
        // NaN.
        if (std::isnan(expected))
          EXPECT_TRUE(std::isnan(actual)) << actual;
        else
          EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected)) << actual << " vs " << expected;
      }
    }
  }
}

TEST(RetrievalMetrics, ContextUtilization) {
  // The ratio is not capped at 1, and a zero second argument gives NaN even when the first is
  // positive, where plain division would give infinity.
  EXPECT_DOUBLE_EQ(rp::context_utilization(150, 100), 1.5);
  EXPECT_DOUBLE_EQ(rp::context_utilization(0, 100), 0.0);
  EXPECT_TRUE(std::isnan(rp::context_utilization(7, 0)));
}

// Scores and token counts are unset by default, which leaves the query out of the NDCG and
// utilization means instead of counting it as zero.
rp::QueryEval query(Ids retrieved, Ids relevant, std::optional<std::vector<double>> scores = std::nullopt,
                    std::optional<std::uint64_t> used = std::nullopt,
                    std::optional<std::uint64_t> tokens = std::nullopt) {
  return rp::QueryEval{"q", std::move(retrieved), std::move(relevant), std::move(scores), used, tokens};
}

// Checks the five means. The cut-off and the query count are left to the caller.
void expect_report(const rp::RAGReport& r, double recall, double precision, double mrr, double ndcg,
                   double utilization) {
  expect_metric(r.recall_at_k_mean, recall);
  expect_metric(r.precision_at_k_mean, precision);
  expect_metric(r.mrr, mrr);
  expect_metric(r.ndcg_at_k_mean, ndcg);
  expect_metric(r.utilization_mean, utilization);
}

TEST(RAGDiagnostics, EmptyBatchIsUndefinedEverywhere) {
  const auto report = rp::RAGDiagnostics(4).compute({}).value();
  expect_report(report, kNaN, kNaN, kNaN, kNaN, kNaN);
  EXPECT_EQ(report.k, 4u);
  EXPECT_EQ(report.query_count, 0u);
  // k = 0 is only noticed at the first query.
  EXPECT_EQ(rp::compute_report(0, {}).value().k, 0u);
  // With one query present the zero k is refused, and the message names recall_at_k, so recall is
  // the first metric to test it.
  const std::vector<rp::QueryEval> one{query({"a"}, {"a"})};
  EXPECT_EQ(rp::compute_report(0, one).error().message(), "k must be >= 1 for recall_at_k (got k=0)");
}

TEST(RAGDiagnostics, MeansCountOnlyTheQueriesWhereEachMetricIsDefined) {
  const std::vector<rp::QueryEval> single{query({"a", "b"}, {"a"})};
  const auto r1 = rp::RAGDiagnostics(3).compute(single).value();
  expect_report(r1, 1.0, 1.0 / 3, 1.0, kNaN, kNaN);
  EXPECT_EQ(r1.query_count, 1u);

  // Each mean has its own divisor: three queries for precision and rank, but two for recall and
  // for NDCG. Utilization rests on the first query alone, since the second has a zero total and
  // the third has none, so it stays at 150/100.
  const std::vector<rp::QueryEval> batch{
      query({"a", "x"}, {"a"}, std::vector<double>{3, 2}, 150, 100),  // recall 1, precision 1/2, rr 1, ndcg 1
      query({"x", "a"}, {}, std::nullopt, 50, 0),  // out of recall and utilisation; precision 0, rr 0
      query({"x", "a"}, {"a", "b"}, std::vector<double>{0, 1}, 10),  // recall 1/2, precision 1/2, rr 1/2
  };
  // Scores 0, 1 gain 1/log2(3), about 0.631, against an ideal gain of 1 with the better score
  // first.
  const double ndcg_third = (1 / std::log2(3.0)) / 1.0;
  const auto r = rp::RAGDiagnostics(2).compute(batch).value();
  expect_report(r, (1.0 + 0.5) / 2, (0.5 + 0 + 0.5) / 3, (1 + 0 + 0.5) / 3, (1.0 + ndcg_third) / 2, 1.5);
  EXPECT_EQ(r.query_count, 3u);

  // No query has relevant ids, so recall is undefined as a whole, yet precision and rank still
  // average real zeros.
  const std::vector<rp::QueryEval> all_relevant_empty{query({"a"}, {}), query({}, {})};
  expect_report(rp::RAGDiagnostics(1).compute(all_relevant_empty).value(), kNaN, 0.0, 0.0, kNaN, kNaN);
}

TEST(RAGDiagnostics, ANaNScoreSpoilsTheNdcgMeanAndALengthMismatchAbortsTheBatch) {
  // A query without scores is skipped, but one whose score is NaN takes part and makes the whole
  // mean NaN.
  const std::vector<rp::QueryEval> with_nan{query({"a"}, {"a"}, std::vector<double>{1}),
                                            query({"a"}, {"a"}, std::vector<double>{kNaN})};
  EXPECT_TRUE(std::isnan(rp::RAGDiagnostics(3).compute(with_nan).value().ndcg_at_k_mean));

  // The first query is valid, but the error in the second replaces the report altogether, so no
  // partial means come back.
  const std::vector<rp::QueryEval> mismatched{query({"a"}, {"a"}, std::vector<double>{1}),
                                              query({"a", "b"}, {"a"}, std::vector<double>{1, 2, 3})};
  const auto failed = rp::RAGDiagnostics(3).compute(mismatched);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "relevance_scores length (3) must equal retrieved length (2) for NDCG");
}

// The constructor stops the process on a zero k, whereas compute_report returns an error for the
// same value. The DeathTest suffix makes GoogleTest run this suite ahead of the ordinary ones.
TEST(RAGDiagnosticsDeathTest, ZeroKIsAnAssertion) {
  EXPECT_DEATH(rp::RAGDiagnostics(0), "k must be >= 1");
}

}  // namespace
