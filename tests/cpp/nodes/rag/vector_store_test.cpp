// The embedding store node, the vector search node and the process-wide store under them:
// ids and in-place replacement, partial batches, cosine ranking in 64-bit floats equal bit
// for bit to plain index-order sums, NaN scores, and stores and searches from many threads
// at once.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <latch>
#include <limits>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "nodes/rag/vector_store.hpp"
#include "rag_test_support.hpp"

namespace verided::nodes::rag {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using testing::floats;
using testing::run_rag;
using testing::texts;

workflow::NodeResult store(const std::string& collection, core::Value chunks, core::Value embeddings,
                           std::optional<Value> metadata = std::nullopt) {
  ValueMap inputs{{"chunks", std::move(chunks)}, {"embeddings", std::move(embeddings)}};
  if (metadata) inputs.insert("metadata", *metadata);
  return run_rag("EmbeddingStoreNode", {{"collection", collection}}, std::move(inputs));
}

core::Array search(const std::string& collection, Value query, std::int64_t top_k = testing::kEverything) {
  auto out = run_rag("VectorSearchNode", {{"collection", collection}, {"top_k", top_k}}, {{"query_embedding", std::move(query)}});
  EXPECT_TRUE(out) << error_of(out);
  return out ? out->find("results")->as_array() : core::Array{};
}

std::vector<std::string> field(const core::Array& hits, std::string_view key) {
  std::vector<std::string> out;
  for (const Value& hit : hits) {
    const Value& v = *hit.as_object().find(key);
    out.push_back(v.is_string() ? v.as_string().str() : v.to_text());
  }
  return out;
}

TEST(EmbeddingStore, NamesEntriesByPositionAndReplacesThemInPlace) {
  const Value three_vectors(core::Array{floats({1, 0}), floats({0, 1}), floats({1, 1})});
  auto first = store("ids", texts({"a", "b", "c"}), three_vectors, Value(ValueMap{{"batch", 1}}));
  ASSERT_TRUE(first) << error_of(first);
  EXPECT_EQ(*first, (ValueMap{{"stored_count", 3}, {"collection", "ids"}}));
  ASSERT_TRUE(store("ids", texts({"A", "B"}), Value(core::Array{floats({1, 0}), floats({0, 1})})));

  // A zero query scores every entry 0: collection order shows positions kept.
  const core::Array hits = search("ids", floats({0, 0}));
  EXPECT_EQ(field(hits, "id"), (std::vector<std::string>{"ids_0", "ids_1", "ids_2"}));
  EXPECT_EQ(field(hits, "content"), (std::vector<std::string>{"A", "B", "c"}));
  EXPECT_EQ(field(hits, "metadata"), (std::vector<std::string>{"{}", "{}", "{\"batch\": 1}"}));
  EXPECT_EQ(field(hits, "score"), (std::vector<std::string>{"0.0", "0.0", "0.0"}));
  // Another collection name never sees these.
  EXPECT_TRUE(search("ids-other", floats({1, 0})).empty());
}

TEST(EmbeddingStore, StopsAtTheFirstBadPairKeepingThoseBefore) {
  struct Case {
    std::string collection;
    Value chunks;
    Value embeddings;
    std::string error;
    std::size_t stored;
  };
  const Value good = floats({1.0});
  const Case cases[] = {
      {"bad-len", texts({"a", "b"}), Value(core::Array{good}),
       "node execution failed: chunks length (2) does not match embeddings length (1)", 0},
      {"bad-chunk", Value(core::Array{Value("a"), Value(1)}), Value(core::Array{good, good}),
       "node execution failed: chunk at index 1 is not a string", 1},
      {"bad-emb", texts({"a", "b", "c"}), Value(core::Array{good, good, Value("x")}),
       "node execution failed: embedding at index 2 is not an array", 2},
      {"bad-elem", texts({"a", "b"}), Value(core::Array{good, Value(core::Array{Value(0.5), Value(0)})}),
       "node execution failed: embedding[1][1] is not a float", 1},
      {"no-chunks", Value("a"), Value(core::Array{}),
       "invalid input 'chunks': expected an array, got a string (value not shown)", 0},
      {"no-embeddings", texts({}), Value(ValueMap{}),
       "invalid input 'embeddings': expected an array, got an object (value not shown)", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(store(c.collection, c.chunks, c.embeddings)), c.error);
    EXPECT_EQ(search(c.collection, floats({1.0})).size(), c.stored) << c.collection;
  }
  auto empty = store("empty", texts({}), Value(core::Array{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty->find("stored_count"), Value(0));
  EXPECT_TRUE(search("empty", floats({})).empty());
}

TEST(VectorSearch, RanksByCosineWithMismatchedLengthsAtZero) {
  ASSERT_TRUE(store("rank", texts({"opposite", "short", "same", "half"}),
                    Value(core::Array{floats({-2, 0, 0}), floats({1, 0}), floats({3, 0, 0}), floats({1, 1, 0})})));
  const core::Array hits = search("rank", floats({1, 0, 0}));
  EXPECT_EQ(field(hits, "content"), (std::vector<std::string>{"same", "half", "short", "opposite"}));
  EXPECT_EQ(hits[0].as_object().find("score")->as_float(), 1.0);
  EXPECT_EQ(hits[1].as_object().find("score")->as_float(), 1.0 / std::sqrt(2.0));
  EXPECT_EQ(hits[2].as_object().find("score")->as_float(), 0.0);
  EXPECT_EQ(hits[3].as_object().find("score")->as_float(), -1.0);

  EXPECT_EQ(search("rank", floats({1, 0, 0}), 2).size(), 2u);
  EXPECT_TRUE(search("rank", floats({1, 0, 0}), 0).empty());
  EXPECT_EQ(field(search("rank", floats({}), 2), "content"), (std::vector<std::string>{"opposite", "short"}));
  EXPECT_TRUE(search("never-stored", floats({1.0})).empty());

  EXPECT_EQ(error_of(run_rag("VectorSearchNode", {}, {{"query_embedding", Value(core::Array{Value(1.0), Value(0)})}})),
            "node execution failed: query_embedding[1] is not a float");
  EXPECT_EQ(error_of(run_rag("VectorSearchNode", {}, {{"query_embedding", floats({1.0}).as_array()[0]}})),
            "invalid input 'query_embedding': expected an array, got a float (value not shown)");
}

TEST(VectorSearch, NonFiniteScoresRankLastAndNothingIsLost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  core::Array vectors;
  std::vector<std::string> chunks;
  for (int i = 0; i < 40; ++i) {
    chunks.push_back("c" + std::to_string(i));
    vectors.push_back(i % 3 == 0 ? floats({nan, 1}) : i % 5 == 0 ? floats({inf, 1}) : floats({1, static_cast<double>(i)}));
  }
  ASSERT_TRUE(store("nan", texts(chunks), Value(std::move(vectors))));
  const core::Array hits = search("nan", floats({1, 1}));
  ASSERT_EQ(hits.size(), 40u);
  std::set<std::string> seen;
  bool in_nan_tail = false;
  double previous = std::numeric_limits<double>::infinity();
  for (const Value& hit : hits) {
    seen.insert(hit.as_object().find("content")->as_string().str());
    const double score = hit.as_object().find("score")->as_float();
    if (std::isnan(score)) {
      in_nan_tail = true;
      continue;
    }
    EXPECT_FALSE(in_nan_tail) << "a number after a NaN";
    EXPECT_LE(score, previous);
    previous = score;
  }
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_TRUE(in_nan_tail);
}

// The cosine as a plain loop: each sum in index order in 64-bit floats.
double reference_cosine(const std::vector<double>& e, const std::vector<double>& q) {
  if (e.size() != q.size() || e.empty()) return 0.0;
  double dot = 0.0, ne = 0.0, nq = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    dot += e[i] * q[i];
    ne += e[i] * e[i];
    nq += q[i] * q[i];
  }
  if (ne == 0.0 || nq == 0.0) return 0.0;
  return dot / (std::sqrt(ne) * std::sqrt(nq));
}

// The same sums taken backwards: differs from the reference wherever rounding depends on
// the order, which is what the fixture below needs to show a reordered sum.
double backwards_cosine(const std::vector<double>& e, const std::vector<double>& q) {
  double dot = 0.0, ne = 0.0, nq = 0.0;
  for (std::size_t i = e.size(); i-- > 0;) {
    dot += e[i] * q[i];
    ne += e[i] * e[i];
    nq += q[i] * q[i];
  }
  return dot / (std::sqrt(ne) * std::sqrt(nq));
}

// Elements over many magnitudes, so that every regrouping of a sum rounds differently.
std::vector<double> spread_vector(std::size_t n, double seed) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = std::ldexp(std::sin(seed * 1.37 + static_cast<double>(i) * 0.91), static_cast<int>((i * 7 + 3) % 41) - 20);
  return v;
}

// Scores every hit must have, by id.
using ReferenceScores = std::unordered_map<std::string, double>;

void expect_reference_scores(const std::vector<RagSearchHit>& hits, const ReferenceScores& want, std::size_t n) {
  ASSERT_EQ(hits.size(), want.size()) << n;
  for (const RagSearchHit& hit : hits)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(hit.score), std::bit_cast<std::uint64_t>(want.at(hit.id)))
        << "query length " << n << ", " << hit.id << ": " << hit.score << " vs " << want.at(hit.id);
}

TEST(RagVectorStoreScoring, ScoresEqualIndexOrderSumsBitForBit) {
  // Query lengths around the scoring groups; collections mixing entries of the query's
  // length with longer, shorter, empty and all-zero ones. Positions 16-23 and 32-39 hold
  // only entries of the query's length (so they are scored together), the others each
  // hold one that is not, and 40-44 are a tail.
  for (std::size_t n : {1u, 3u, 7u, 8u, 9u, 16u, 19u, 384u}) {
    RagVectorStore store;
    const std::string collection = fmt::format("exact-{}", n);
    const std::vector<double> query = spread_vector(n, 0.5);
    ReferenceScores want;
    int order_sensitive = 0;
    for (std::size_t k = 0; k < 45; ++k) {
      std::vector<double> e = spread_vector(k == 5 || k == 43 ? n + 1 : k == 30 ? n - 1 : n, static_cast<double>(k) + 2.0);
      if (k == 20) std::fill(e.begin(), e.end(), 0.0);
      if (k == 13) e.clear();
      const std::string id = fmt::format("e{}", k);
      want[id] = reference_cosine(e, query);
      if (e.size() == n && k != 20 && backwards_cosine(e, query) != want[id]) ++order_sensitive;
      store.upsert(collection, {id, std::move(e), "", {}});
    }
    if (n >= 8) {
      EXPECT_GT(order_sensitive, 10) << "the fixture no longer shows a reordered sum, length " << n;
    }
    expect_reference_scores(store.search(collection, query, static_cast<std::uint64_t>(-1)), want, n);
  }
}

TEST(RagVectorStoreScoring, LargeCollectionsRankTheSameAcrossScoringSlices) {
  // Enough entries to be scored in several slices: the angle to the query grows with the
  // position, so the ranking is the collection order, slice boundaries included.
  RagVectorStore store;
  constexpr std::size_t kEntries = 70'000;
  for (std::size_t i = 0; i < kEntries; ++i)
    store.upsert("big", {fmt::format("big_{}", i), {1.0, static_cast<double>(i) / 1000.0}, "", {}});
  const std::vector<double> query{1.0, 0.0};
  const auto hits = store.search("big", query, static_cast<std::uint64_t>(-1));
  ASSERT_EQ(hits.size(), kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    ASSERT_EQ(hits[i].id, fmt::format("big_{}", i)) << i;
    ASSERT_EQ(hits[i].score, reference_cosine({1.0, static_cast<double>(i) / 1000.0}, query)) << i;
  }
}

TEST(RagVectorStoreScoring, LargeCollectionsScoreBitForBitInEverySlice) {
  // Long vectors in a collection scored in several slices, so every slice runs full
  // groups and its own tail.
  RagVectorStore store;
  constexpr std::size_t kEntries = 50'003;
  constexpr std::size_t kLength = 24;
  const std::vector<double> query = spread_vector(kLength, 0.25);
  ReferenceScores want;
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::vector<double> e = spread_vector(kLength, static_cast<double>(i));
    const std::string id = fmt::format("slice_{}", i);
    want[id] = reference_cosine(e, query);
    store.upsert("slices", {id, std::move(e), "", {}});
  }
  expect_reference_scores(store.search("slices", query, static_cast<std::uint64_t>(-1)), want, kLength);
}

TEST(RagVectorStoreConcurrency, StoresAndSearchesFromManyThreads) {
  RagVectorStore store;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> bad_searches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        const double x = static_cast<double>(t * kPerThread + i);
        store.upsert("shared", {fmt::format("shared_{}_{}", t, i), {1.0, x}, "c", {}});
        store.upsert(fmt::format("own-{}", t), {fmt::format("own_{}", i % 50), {x, 1.0}, "c", {}});
        // Every search sees a consistent list: hits ranked, never more than stored.
        const auto hits = store.search("shared", std::vector<double>{0.0, 1.0}, 5);
        for (std::size_t k = 1; k < hits.size(); ++k)
          if (hits[k].score > hits[k - 1].score) ++bad_searches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad_searches.load(), 0);
  EXPECT_EQ(store.search("shared", std::vector<double>{1.0, 0.0}, static_cast<std::uint64_t>(-1)).size(),
            static_cast<std::size_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(store.search(fmt::format("own-{}", t), std::vector<double>{1.0, 0.0}, 1000).size(), 50u);
}

TEST(RagVectorStoreConcurrency, WorkflowsStoringOneCollectionReplaceRatherThanDuplicate) {
  // Every workflow stores the same positions of one collection while others search it:
  // replacement by id must hold under contention, so the collection ends with one entry
  // per position.
  constexpr int kWorkflows = 8;
  constexpr int kBatch = 20;
  std::latch start(kWorkflows);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWorkflows; ++w) {
    threads.emplace_back([&, w] {
      core::Array vectors;
      std::vector<std::string> chunks;
      for (int i = 0; i < kBatch; ++i) {
        vectors.push_back(floats({1.0, static_cast<double>(w * kBatch + i)}));
        chunks.push_back(fmt::format("w{}-{}", w, i));
      }
      start.arrive_and_wait();
      for (int round = 0; round < 10; ++round) {
        if (!store("wf-shared", texts(chunks), Value(vectors))) ++failures;
        if (search("wf-shared", floats({1.0, 1.0})).size() > static_cast<std::size_t>(kBatch)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(search("wf-shared", floats({1.0, 0.0})).size(), static_cast<std::size_t>(kBatch));
}

}  // namespace
}  // namespace verided::nodes::rag
