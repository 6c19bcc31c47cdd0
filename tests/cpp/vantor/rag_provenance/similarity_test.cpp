/*
 * Pins how cosine ranking checks its query, orders its results and reports failures. The tests
 * build small in-memory candidates through one helper, rank them and compare ids, scores or full
 * error texts, so a reworded message fails a test. Query faults go through both the stand-alone
 * check and the ranking call, which must give the same text. Non-finite elements are refused,
 * while finite elements whose arithmetic overflows still get a place in the ranking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/float_specials.hpp"
#include "vantor/rag_provenance/similarity.hpp"

namespace sim = verided::vantor::rag_provenance::similarity;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

// The target text is built first because `id` is moved from in the return statement. The default
// space matches the "s" queries.
sim::EmbeddingCandidate candidate(std::string id, std::vector<double> vector, std::string space = "s") {
  std::string target = "t-" + id;
  return sim::EmbeddingCandidate{std::move(id), std::move(target), "chunk", "m", std::move(space), std::move(vector)};
}

std::vector<std::string> ids(const std::vector<sim::ScoredEmbedding>& ranked) {
  std::vector<std::string> out;
  for (const auto& r : ranked) out.push_back(r.embedding.id);
  return out;
}

TEST(SimilarityRanking, QueryChecksRunInOrder) {
  // The first query has both an empty space and an empty vector, and the space is reported, which
  // fixes the order. The third has two bad elements and names the lower index; the fourth shows
  // that -0.0 counts as zero.
  const struct {
    sim::VectorQuery query;
    const char* message;
  } cases[]{
      {{{}, ""}, "vector query is malformed: query space must not be empty"},
      {{{}, "s"}, "vector query is malformed: query vector must not be empty"},
      {{{1, kInf, kNaN}, "s"}, "vector query is malformed: query vector element at index 1 is non-finite"},
      {{{0, -0.0}, "s"}, "vector query is malformed: query vector has zero magnitude; cosine similarity is undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sim::validate_query(c.query).error().to_string(), c.message);
    // The one-element candidate does not fit the three-element query, yet the query's own fault
    // must be the one reported.
    EXPECT_EQ(sim::rank_embeddings(c.query, {candidate("a", {1})}, 5).error().to_string(), c.message);
  }
  EXPECT_TRUE(sim::validate_query({{0, 1e-3}, "s"}));
}

TEST(SimilarityRanking, RanksByCosineThenIdAndKeepsTheBest) {
  const sim::VectorQuery query{{1, 0}, "s"};
  // Scores are aa = 1, e = 1, b = 3/√18 ≈ 0.707, a = 0, c = 0, d = -1. Equal scores fall back to
  // id order, so the limit of 4 keeps "a" and cuts "c".
  const auto ranked = sim::rank_embeddings(
      query, {candidate("d", {-1, 0}), candidate("c", {0, 2}), candidate("b", {3, 3}), candidate("a", {0, -5}),
              candidate("e", {2, 0}), candidate("aa", {7, 0})},
      4);
  ASSERT_TRUE(ranked) << ranked.error().to_string();
  EXPECT_EQ(ids(*ranked), (std::vector<std::string>{"aa", "e", "b", "a"}));
  EXPECT_DOUBLE_EQ((*ranked)[0].score, 1.0);
  EXPECT_DOUBLE_EQ((*ranked)[2].score, 3 / (std::sqrt(18.0)));
  EXPECT_EQ((*ranked)[3].score, 0.0);
  EXPECT_EQ((*ranked)[2].embedding.target_id, "t-b");
  // A limit of zero is a success with no results, not an error.
  EXPECT_TRUE(sim::rank_embeddings(query, {candidate("a", {1, 1})}, 0)->empty());
}

TEST(SimilarityRanking, TheFirstFailingCandidateEndsTheRanking) {
  const sim::VectorQuery query{{1, 2, 2}, "space-a"};
  // In the first case `x` has the wrong space and `y` the wrong dimension; `x` stands earlier, so
  // its fault is reported and the valid `ok` yields no partial ranking.
  const struct {
    std::vector<sim::EmbeddingCandidate> candidates;
    const char* message;
  } cases[]{
      {{candidate("ok", {1, 1, 1}, "space-a"), candidate("x", {1, 1, 1}, "space-b"),
        candidate("y", {1}, "space-a")},
       "cross-space comparison rejected: query vector is in space `space-a` but candidate embedding `x` is in space "
       "`space-b`; comparing vectors from different embedding spaces is meaningless"},
      {{candidate("y", {1, 1}, "space-a")},
       "vector dimension mismatch: query vector has 3 dimensions but candidate embedding `y` has 2; cannot compute "
       "similarity"},
      {{candidate("z", {0, 0, 0}, "space-a")},
       "embedding `z` has zero magnitude; cosine similarity is undefined for a zero vector"},
      {{candidate("n", {1, kNaN, 1}, "space-a")},
       "embedding `n`: vector literal decode failed: vector element at index 1 is non-finite (NaN); vectors require "
       "finite values"},
      {{candidate("i", {1, 1, -kInf}, "space-a")},
       "embedding `i`: vector literal decode failed: vector element at index 2 is non-finite (-inf); vectors require "
       "finite values"},
  };
  for (const auto& c : cases) {
    const auto ranked = sim::rank_embeddings(query, c.candidates, 10);
    ASSERT_FALSE(ranked);
    EXPECT_EQ(ranked.error().to_string(), c.message);
  }
}

TEST(SimilarityRanking, AnOverflowingScoreRanksLastInAConsistentOrder) {
  // Finite elements whose products overflow give infinite sums and a NaN score.
  const sim::VectorQuery query{{1e200, 1e200}, "s"};
  std::vector<sim::EmbeddingCandidate> candidates;
  for (int i = 0; i < 40; ++i) {
    // Starting at 100 keeps the numbers three digits wide, so text order of the ids equals numeric
    // order.
    const std::string id = "c" + std::to_string(100 + i);
    candidates.push_back(i % 3 == 0 ? candidate(id, {1e200, 1e200}) : candidate(id, {1.0 * i, 1}));
  }
  const auto ranked = sim::rank_embeddings(query, candidates, 40);
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), 40u);
  // Neighbours are compared in pairs. NaN needs its own branch because comparisons with it are
  // false; a number followed by NaN is the one allowed switch between the groups.
  for (std::size_t i = 0; i + 1 < ranked->size(); ++i) {
    const auto& a = (*ranked)[i];
    const auto& b = (*ranked)[i + 1];
    if (std::isnan(a.score)) {
      EXPECT_TRUE(std::isnan(b.score));
      EXPECT_LT(a.embedding.id, b.embedding.id);
    } else if (!std::isnan(b.score)) {
      EXPECT_TRUE(a.score > b.score || (a.score == b.score && a.embedding.id < b.embedding.id));
    }
  }
  EXPECT_TRUE(std::isnan(ranked->back().score));
  // 39 is divisible by 3, so c139 overflows and has the highest id of the NaN group.
  EXPECT_EQ(ranked->back().embedding.id, "c139");
}

}  // namespace
