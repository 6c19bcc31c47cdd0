// The in-memory vector store: the three metrics in 32-bit floats (bit for bit the plain
// index-order sums, also through the grouped scoring of large collections), ranking and
// the top-k cut, upsert in place, delete by ids and filter, and many threads at once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "nodes/vector/backend.hpp"

namespace verided::nodes::vector {
namespace {

using core::Value;
using core::ValueMap;

VectorRecord record(std::string id, std::vector<float> embedding, ValueMap metadata = {}) {
  return {std::move(id), std::move(embedding), std::move(metadata)};
}

// Keeps the order of the matches, so comparisons with it also check the ranking.
std::vector<std::string> ids_of(const std::vector<VectorMatch>& matches) {
  std::vector<std::string> out;
  for (const VectorMatch& m : matches) out.push_back(m.id);
  return out;
}

// The plain loops a score must equal bit for bit.
float plain_score(VectorMetric metric, const std::vector<float>& a, const std::vector<float>& q) {
  // One pass fills the sums for all three metrics. The loop runs over a's length and reads q at
  // the same index, so it is meant for vectors of equal length.
  float dot = 0, na = 0, nq = 0, diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The product is rounded to a float of its own before it is added. A fused multiply-add rounds
    // only once and can differ in the last bit, and so can adding the terms in another order.
    const float p = a[i] * q[i];
    dot += p;
    const float sa = a[i] * a[i];
    na += sa;
    const float sq = q[i] * q[i];
    nq += sq;
    const float d = a[i] - q[i];
    const float dd = d * d;
    diff += dd;
  }
  switch (metric) {
    case VectorMetric::Cosine:
      // A zero vector scores 0 instead of dividing 0 by 0. The roots are taken separately and then
      // multiplied, because the root of na * nq may round differently.
      return na == 0 || nq == 0 ? 0.0F : dot / (std::sqrt(na) * std::sqrt(nq));
    case VectorMetric::Euclidean:
      // Negated so that a larger score is better for this metric as well: (0, 0) against (3, 4)
      // gives -5.
      return -std::sqrt(diff);
    case VectorMetric::DotProduct:
      return dot;
  }
  return 0;
}

TEST(VectorScore, MetricsOverEdgeShapes) {
  const float lowest = -3.4028235e38F;
  struct Case {
    VectorMetric metric;
    std::vector<float> a, q;
    float expected;
  };
  // The expected values are exact in 32-bit floats, so plain equality works. A length mismatch
  // can't score 0 under Euclidean, where 0 is the best score, so it takes the lowest finite float,
  // and two empty vectors are treated the same way.
  const std::vector<Case> cases{
      {VectorMetric::Cosine, {1, 0}, {1, 0}, 1.0F},
      {VectorMetric::Cosine, {1, 0}, {0, 1}, 0.0F},
      {VectorMetric::Cosine, {1, 0}, {-2, 0}, -1.0F},
      {VectorMetric::Cosine, {1, 2}, {0, 0}, 0.0F},     // zero query
      {VectorMetric::Cosine, {1, 2}, {1, 2, 3}, 0.0F},  // lengths differ
      {VectorMetric::Cosine, {}, {}, 0.0F},             // empty
      {VectorMetric::Euclidean, {1, 2}, {1, 2}, 0.0F},  // identical: the best score
      {VectorMetric::Euclidean, {0, 0}, {3, 4}, -5.0F},
      {VectorMetric::Euclidean, {1}, {1, 2}, lowest},
      {VectorMetric::Euclidean, {}, {}, lowest},
      {VectorMetric::DotProduct, {1, 2}, {3, 4}, 11.0F},
      {VectorMetric::DotProduct, {1}, {3, 4}, 0.0F},
      {VectorMetric::DotProduct, {}, {}, 0.0F},
  };
  for (const Case& c : cases) EXPECT_EQ(score_vector(c.metric, c.a, c.q), c.expected) << static_cast<int>(c.metric);
  EXPECT_EQ(kEuclideanMismatch, -std::numeric_limits<float>::max());
}

// Grouped scoring, and slices scored on helper threads for large collections, must give
// every record the score a plain loop gives it.
void expect_plain_scores(int count, std::size_t dimension) {
  // A fixed seed gives the same vectors on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  InMemoryVectorBackend store;
  std::vector<VectorRecord> records;
  for (int i = 0; i < count; ++i) {
    std::vector<float> v(dimension);
    for (float& x : v) x = dist(rng);
    // With 203 records this shortens r50 and r147, leaving full-length neighbours on both sides
    // whose scores must not be disturbed.
    if (i % 97 == 50) v.resize(dimension / 2);  // a short record inside a group
    records.push_back(record(fmt::format("r{}", i), v));
  }
  // Copied before the records are moved into the store, since the expected scores are computed
  // from these embeddings.
  const std::vector<VectorRecord> copy = records;
  store.upsert_now("c", std::move(records));
  std::vector<float> query(dimension);
  for (float& x : query) x = dist(rng);
  for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::DotProduct}) {
    // Converting -1 gives the largest 64-bit value, so nothing is cut and each record can be
    // checked.
    const auto matches = store.query_now("c", query, static_cast<std::uint64_t>(-1), metric, std::nullopt);
    ASSERT_EQ(matches.size(), copy.size());
    for (const VectorMatch& m : matches) {
      // Matches come back by rank, so the number in the id leads to the source record: "r50" is
      // copy[50].
      const VectorRecord& r = copy[std::stoul(m.id.substr(1))];
      // Short records have no plain-loop score. They are compared with score_vector, whose values
      // for differing lengths are fixed by the test above.
      const float expected = r.embedding.size() == query.size() ? plain_score(metric, r.embedding, query)
                                                                : score_vector(metric, r.embedding, query);
      // Comparing the bits allows no tolerance and also tells 0.0 from -0.0, which float equality
      // treats as the same.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(m.score), std::bit_cast<std::uint32_t>(expected)) << m.id;
    }
    for (std::size_t i = 1; i < matches.size(); ++i) ASSERT_GE(matches[i - 1].score, matches[i].score);
  }
}

// A failed ASSERT returns only from the helper, so the second size is still tried after the first
// one fails.
TEST(VectorScore, LargeCollectionsScoreBitForBitAsPlainLoops) {
  expect_plain_scores(203, 37);    // not a multiple of the scoring group
  expect_plain_scores(70'003, 6);  // scored in slices on several threads
}

TEST(VectorStore, RanksBestFirstWithTiesInCollectionOrderAndCutsAtTopK) {
  InMemoryVectorBackend store;
  // Cosine scores against (1, 0) are 0 for "low", 1 for both ties, NaN for "nan" and about 0.707
  // for "mid". Cosine ignores length, so (2, 0) ties with (1, 0). NaN compares false with every
  // number, so ranking has to place it last explicitly.
  store.upsert_now("c", {record("low", {0, 1}), record("tie1", {1, 0}), record("nan", {std::nanf(""), 0}),
                         record("tie2", {2, 0}), record("mid", {1, 1})});
  const std::vector<float> q{1, 0};
  EXPECT_EQ(ids_of(store.query_now("c", q, 10, VectorMetric::Cosine, std::nullopt)),
            (std::vector<std::string>{"tie1", "tie2", "mid", "low", "nan"}));
  // The cut must respect the tie order too: a partial selection that ignored positions could
  // return the two in reverse.
  EXPECT_EQ(ids_of(store.query_now("c", q, 2, VectorMetric::Cosine, std::nullopt)),
            (std::vector<std::string>{"tie1", "tie2"}));
  EXPECT_TRUE(store.query_now("c", q, 0, VectorMetric::Cosine, std::nullopt).empty());
}

TEST(VectorStore, UpsertReplacesWholeRecordsInPlace) {
  InMemoryVectorBackend store;
  auto first = store.upsert_now("c", {record("a", {1, 0}, {{"old", 1}}), record("b", {1, 0})});
  EXPECT_EQ(first.ids, (std::vector<std::string>{"a", "b"}));
  // The same id twice in one call: both reported, the later record kept.
  auto second = store.upsert_now("c", {record("a", {1, 0}, {{"new", 1}}), record("a", {1, 0}, {{"newest", 1}})});
  EXPECT_EQ(second.ids, (std::vector<std::string>{"a", "a"}));
  // The count covers the records passed in, not the distinct ids, so it is 2 although only one
  // record was written to.
  EXPECT_EQ(second.count, 2u);
  // All the embeddings in this test are equal, so the scores tie and the results show the
  // collection order.
  const auto matches = store.query_now("c", {1, 0}, 10, VectorMetric::Cosine, std::nullopt);
  ASSERT_EQ(ids_of(matches), (std::vector<std::string>{"a", "b"}));  // "a" kept its position
  // Metadata is replaced, not merged: the keys "old" and "new" are both gone.
  EXPECT_EQ(matches[0].metadata, (ValueMap{{"newest", 1}}));
  // After a delete the survivors are still found in place, and a deleted id comes back last.
  store.upsert_now("c", {record("c", {1, 0}), record("d", {1, 0})});
  EXPECT_EQ(store.remove_now("c", std::vector<std::string>{"a", "c"}, std::nullopt), 2u);
  // The removal leaves b, d. Now "a" is appended as new while "d" and "b" are updated where they
  // stand, giving b, d, a although the call lists a, d, b. Positions remembered from before the
  // delete would update the wrong record.
  store.upsert_now("c", {record("a", {1, 0}), record("d", {1, 0}, {{"v", 2}}), record("b", {1, 0}, {{"v", 2}})});
  const auto after = store.query_now("c", {1, 0}, 10, VectorMetric::Cosine, std::nullopt);
  EXPECT_EQ(ids_of(after), (std::vector<std::string>{"b", "d", "a"}));
  EXPECT_EQ(after[0].metadata, (ValueMap{{"v", 2}}));
}

TEST(VectorStore, UnknownCollectionsAreEmptyAndNotCreated) {
  InMemoryVectorBackend store;
  EXPECT_TRUE(store.query_now("none", {1}, 10, VectorMetric::Cosine, std::nullopt).empty());
  EXPECT_EQ(store.remove_now("none", std::vector<std::string>{"a"}, std::nullopt), 0u);
  EXPECT_FALSE(store.has_collection("none"));
  // An upsert creates its collection even with no records, whereas the query and the delete above
  // must leave none behind.
  EXPECT_EQ(store.upsert_now("empty", {}).count, 0u);
  EXPECT_TRUE(store.has_collection("empty"));
}

TEST(VectorStore, FiltersMatchExactKindsAndDeleteRemovesTheUnion) {
  InMemoryVectorBackend store;
  store.upsert_now("c", {record("int", {1}, {{"k", 1}, {"t", "x"}}), record("float", {1}, {{"k", 1.0}}),
                         record("bare", {1}), record("other", {1}, {{"k", 2}})});
  auto query = [&](std::optional<ValueMap> filter) {
    return ids_of(store.query_now("c", {1}, 10, VectorMetric::Cosine, filter));
  };
  // The integer 1 and the float 1.0 are different kinds to a filter, so each finds only its own
  // record. Keys the filter doesn't name, such as "t", are ignored.
  EXPECT_EQ(query(ValueMap{{"k", 1}}), (std::vector<std::string>{"int"}));
  EXPECT_EQ(query(ValueMap{{"k", 1.0}}), (std::vector<std::string>{"float"}));
  // An empty filter sets no condition and matches all four, including "bare", which has no
  // metadata.
  EXPECT_EQ(query(ValueMap{}).size(), 4u);
  EXPECT_EQ(store.remove_now("c", std::vector<std::string>{}, std::nullopt), 0u);
  // A record goes if either its id is listed or the filter matches: "bare" by id and "other" by k
  // = 2, so two are removed.
  EXPECT_EQ(store.remove_now("c", std::vector<std::string>{"bare"}, ValueMap{{"k", 2}}), 2u);
  EXPECT_EQ(query(std::nullopt), (std::vector<std::string>{"int", "float"}));
  EXPECT_EQ(store.remove_now("c", std::nullopt, ValueMap{{"k", 1}}), 1u);
  EXPECT_EQ(query(std::nullopt), (std::vector<std::string>{"float"}));
}

TEST(VectorStore, ManyThreadsUpsertQueryAndDeleteAtOnce) {
  InMemoryVectorBackend store;
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = fmt::format("t{}-{}", t, i);
        store.upsert_now("shared", {record(id, {static_cast<float>(t), 1}, {{"thread", t}})});
        const auto mine =
            store.query_now("shared", {1, 1}, 1'000'000, VectorMetric::DotProduct, ValueMap{{"thread", t}});
        // A thread removes its record before the next round, so it owns exactly one at this point
        // however the others interleave.
        if (mine.size() != 1) failures.fetch_add(1);  // each thread deletes what it stored
        if (store.remove_now("shared", std::vector<std::string>{id}, std::nullopt) != 1) failures.fetch_add(1);
      }
    });
  // Destroying the jthreads joins them, which has to happen before the counter and the store are
  // read.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(store.query_now("shared", {1, 1}, 10, VectorMetric::Cosine, std::nullopt).empty());
}

}  // namespace
}  // namespace verided::nodes::vector
