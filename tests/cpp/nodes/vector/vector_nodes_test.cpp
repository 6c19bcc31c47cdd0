// The vector nodes through their registry: one store per registry shared by the three
// types, configuration reading, the input conversions and their error texts, and workflows'
// nodes running on one store from several threads.
#include "nodes/vector/vector_nodes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "support/node_driver.hpp"

namespace verided::nodes::vector {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::run;

// The three register calls take the same registry, and that is what puts the nodes made from it on
// one store. Each call builds a new registry, so a test starts with an empty store and sees
// nothing another test wrote.
std::shared_ptr<workflow::NodeRegistry> vector_registry() {
  auto registry = std::make_shared<workflow::NodeRegistry>();
  register_vector_upsert_node(*registry);
  register_vector_query_node(*registry);
  register_vector_delete_node(*registry);
  return registry;
}

// For configurations that must be accepted: a refusal is recorded as a failed expectation and
// yields a null pointer. Tests of refused settings call create on the registry directly instead.
std::unique_ptr<workflow::Node> make(const workflow::NodeRegistry& registry, std::string_view type,
                                     ValueMap config = {}) {
  auto node = registry.create(type, std::move(config));
  EXPECT_TRUE(node) << node.error().message();
  return node ? std::move(*node) : nullptr;
}

// Builds one entry of the "vectors" input. The "metadata" key is left out altogether when no
// metadata is given, so a plain call also covers entries that lack it.
Value vec(std::string id, Array embedding, std::optional<Value> metadata = std::nullopt) {
  ValueMap m{{"id", id}, {"embedding", std::move(embedding)}};
  if (metadata) m.insert("metadata", *metadata);
  return m;
}

// The node is a temporary that is gone when the call returns. What it wrote stays readable through
// the registry, so a later query with a new node still finds it.
workflow::NodeResult upsert(const workflow::NodeRegistry& r, Array vectors, ValueMap config = {}) {
  return run(*make(r, "VectorUpsertNode", std::move(config)), {{"vectors", std::move(vectors)}});
}

// A failed run is recorded here and turned into an empty array, so a test that expects no results
// still fails when the query itself was refused.
Array query(const workflow::NodeRegistry& r, Array q, ValueMap extra = {}, ValueMap config = {}) {
  extra.insert("query_vector", std::move(q));
  auto out = run(*make(r, "VectorQueryNode", std::move(config)), std::move(extra));
  EXPECT_TRUE(out) << error_of(out);
  return out ? out->find("results")->as_array() : Array{};
}

// A count larger than any collection here: every entry.
constexpr std::int64_t kEverything = std::numeric_limits<std::int64_t>::max();

// Keeps the order of the results, so comparing against a list of ids checks the ranking as well as
// the membership.
std::vector<std::string> ids(const Array& results) {
  std::vector<std::string> out;
  for (const Value& r : results) out.push_back(r.as_object().find("id")->as_string().str());
  return out;
}

TEST(VectorNodes, OneStorePerRegistrySharedByTheThreeTypes) {
  auto a = vector_registry();
  auto b = vector_registry();
  auto stored = upsert(*a, {vec("x", {1, 0}, ValueMap{{"tag", "t"}}), vec("y", {0, 1})});
  ASSERT_TRUE(stored) << error_of(stored);
  EXPECT_EQ(*stored, (ValueMap{{"upserted_count", 2}, {"ids", Array{"x", "y"}}}));
  // For the query (1, 0), "x" is identical and "y" is at right angles, so "x" comes first under
  // each of the three metrics and the check doesn't depend on which one is the default.
  EXPECT_EQ(ids(query(*a, {1, 0})), (std::vector<std::string>{"x", "y"}));
  // Same default collection name but another registry, so nothing stored through the first one may
  // appear.
  EXPECT_TRUE(query(*b, {1, 0}).empty());
  auto deleted = run(*make(*a, "VectorDeleteNode"), {{"ids", Array{"x"}}});
  ASSERT_TRUE(deleted) << error_of(deleted);
  EXPECT_EQ(*deleted, (ValueMap{{"deleted_count", 1}}));
  EXPECT_EQ(ids(query(*a, {1, 0})), (std::vector<std::string>{"y"}));
  // The store outlives its registry while a node holds it.
  auto node = make(*a, "VectorQueryNode");
  a.reset();
  EXPECT_TRUE(run(*node, {{"query_vector", Array{1, 0}}}));
}

TEST(VectorNodes, ResultsCarryWidenedFloatScoresAndMetadata) {
  auto r = vector_registry();
  ASSERT_TRUE(upsert(*r, {vec("a", {3, 4}, ValueMap{{"k", 1}}), vec("short", {1})}));
  const Array results = query(*r, {0.6, 0.8}, {}, {{"metric", "Dot_Product"}});
  ASSERT_EQ(results.size(), 2u);
  // The expected score is summed in 32-bit floats, 1.8 + 3.2 or about 5, and only then widened to
  // double. The inputs 0.6 and 0.8 arrive as doubles, so this holds only if they are narrowed
  // before scoring.
  EXPECT_EQ(results[0],
            Value(ValueMap{
                {"id", "a"}, {"score", static_cast<double>(3 * 0.6F + 4 * 0.8F)}, {"metadata", ValueMap{{"k", 1}}}}));
  EXPECT_EQ(*results[1].as_object().find("score"), Value(0.0));  // a Float even for a length mismatch
  const Array euclid = query(*r, {0.6, 0.8}, {}, {{"metric", "EUCLIDEAN"}});
  // "a" lies at distance 4 and scores about -4, so it stays first. "short" has one component
  // against the query's two and gets the lowest finite float, shown here as the double it widens
  // to.
  EXPECT_EQ(*euclid[1].as_object().find("score"), Value(-3.4028234663852886e38));
}

// Twelve records are stored because the default limit is ten: with ten or fewer, a default query
// and an unlimited one would return the same count.
TEST(VectorNodes, TopKAndFilterInputs) {
  auto r = vector_registry();
  Array many;
  for (int i = 0; i < 12; ++i) many.push_back(vec(fmt::format("v{}", i), {1, i}, ValueMap{{"even", i % 2 == 0}}));
  ASSERT_TRUE(upsert(*r, std::move(many)));
  struct Case {
    ValueMap extra;
    std::size_t expected;
  };
  // The filter case keeps v0, v2, v4, v6, v8 and v10, hence 6 of the 12. A top_k of 0 means no
  // results, not no limit.
  const std::vector<Case> cases{{{}, 10},
                                {{{"top_k", 0}}, 0},
                                {{{"top_k", kEverything}}, 12},
                                {{{"top_k", Value()}}, 10},  // null: the default
                                {{{"top_k", 3}}, 3},
                                {{{"filter", ValueMap{{"even", true}}}, {"top_k", kEverything}}, 6}};
  // query takes its map by value and adds the vector to that copy, so the failure message prints
  // the case as it was written.
  for (const Case& c : cases) EXPECT_EQ(query(*r, {1, 0}, c.extra).size(), c.expected) << c.extra.debug();
}

TEST(VectorNodes, ConfigurationAndInputErrors) {
  auto r = vector_registry();
  // Metric names are read loosely: a hyphen passes for the underscore and letter case is ignored,
  // as with "Dot_Product" and "EUCLIDEAN" above.
  EXPECT_TRUE(r->create("VectorQueryNode", {{"metric", "Dot-Product"}}));
  // These are refused when the node is created, before any run. Settings are not converted between
  // kinds: 2.0 and "2" are no dimension although both read as two, and a dimension of 0 is refused
  // too.
  const std::pair<std::string_view, ValueMap> refused_settings[] = {
      {"VectorQueryNode", {{"metric", "cosin"}}},
      {"VectorQueryNode", {{"metric", 1}}},
      {"VectorQueryNode", {{"collection", 5}}},
      {"VectorUpsertNode", {{"dimension", 2.0}}},
      {"VectorUpsertNode", {{"dimension", "2"}}},
      {"VectorUpsertNode", {{"dimension", 0}}},
      {"VectorDeleteNode", {{"collection", true}}},
  };
  for (const auto& [type, config] : refused_settings) EXPECT_FALSE(r->create(type, config)) << type << config.debug();
  EXPECT_EQ(r->create("VectorQueryNode", {{"metric", "cosin"}}).error().message(),
            "invalid input 'metric': expected one of \"cosine\", \"euclidean\", \"dot_product\", got \"cosin\" (did you mean "
            "\"cosine\"?)");
  struct Case {
    std::string_view type;
    ValueMap config;
    ValueMap inputs;
    std::string message;
  };
  // Errors inside "vectors" don't say which entry was at fault, while positions within an
  // embedding, a query vector or an id list are given, counted from 0. The id is checked before
  // the embedding, so an empty object reports the id. A missing id and one of the wrong kind share
  // one text.
  const std::vector<Case> cases{
      {"VectorUpsertNode", {}, {}, "missing required input: vectors"},
      {"VectorUpsertNode", {}, {{"vectors", "x"}}, "invalid input 'vectors': expected an array, got a string (value not shown)"},
      {"VectorUpsertNode", {}, {{"vectors", Array{5}}}, "invalid input 'vectors[]': expected an object, got an integer (value not shown)"},
      {"VectorUpsertNode",
       {},
       {{"vectors", Array{ValueMap{{"id", 7}, {"embedding", Array{}}}}}},
       "invalid input 'vectors[].id': expected string, got missing or non-string"},
      {"VectorUpsertNode",
       {},
       {{"vectors", Array{ValueMap{}}}},
       "invalid input 'vectors[].id': expected string, got missing or non-string"},
      {"VectorUpsertNode",
       {},
       {{"vectors", Array{ValueMap{{"id", "a"}}}}},
       "invalid input 'vectors[].embedding': expected array of floats, got missing or non-array"},
      {"VectorUpsertNode",
       {},
       {{"vectors", Array{vec("a", {1, true})}}},
       "invalid input 'vectors[].embedding[1]': expected a number, got a boolean (value not shown)"},
      {"VectorUpsertNode",
       {{"dimension", 3}},
       {{"vectors", Array{vec("a", {1, 2, 3, 4})}}},
       "invalid input 'vectors[].embedding': expected dimension 3, got dimension 4"},
      {"VectorQueryNode", {}, {}, "missing required input: query_vector"},
      {"VectorQueryNode",
       {},
       {{"query_vector", Array{1, "2", 3}}},
       "invalid input 'query_vector[1]': expected a number, got a string (value not shown)"},
      // A negative top_k read as unsigned would place no limit; one of another kind is never the
      // default in its place.
      {"VectorQueryNode",
       {},
       {{"query_vector", Array{1}}, {"top_k", -1}},
       "invalid input 'top_k': expected a non-negative integer, got -1"},
      {"VectorQueryNode",
       {},
       {{"query_vector", Array{1}}, {"top_k", 5.0}},
       "invalid input 'top_k': expected a non-negative integer, got a float (value not shown)"},
      {"VectorQueryNode",
       {},
       {{"query_vector", Array{1}}, {"top_k", "5"}},
       "invalid input 'top_k': expected a non-negative integer, got a string (value not shown)"},
      {"VectorDeleteNode", {}, {}, "missing required input: ids or filter"},
      {"VectorDeleteNode", {}, {{"ids", "a"}}, "invalid input 'ids': expected an array of strings, got a string (value not shown)"},
      {"VectorDeleteNode", {}, {{"ids", Array{"a", 1}}}, "invalid input 'ids[1]': expected a string, got an integer (value not shown)"},
      {"VectorQueryNode", {}, {{"query_vector", Array{1}}, {"filter", "even"}},
       "invalid input 'filter': expected an object, got a string (value not shown)"},
  };
  for (const Case& c : cases) {
    // The configurations here are all valid, so make succeeds and the error under test comes from
    // the run.
    auto out = run(*make(*r, c.type, c.config), c.inputs);
    EXPECT_EQ(error_of(out), c.message) << c.type << " " << c.inputs.debug();
  }
}

TEST(VectorNodes, AFailingUpsertStoresNothingAndDimensionIsChecked) {
  auto r = vector_registry();
  // The first entry is valid and the second has no embedding. Entries must all be converted before
  // the first is stored, otherwise "first" would turn up in the query below.
  EXPECT_FALSE(upsert(*r, {vec("first", {1}), ValueMap{{"id", "second"}}}));
  EXPECT_TRUE(query(*r, {1}).empty());
  EXPECT_FALSE(upsert(*r, {vec("any", {1, 2, 3})}, {{"dimension", 2}}));
  // An empty id list counts as given: it deletes nothing and succeeds, unlike leaving out both ids
  // and filter, which is an error.
  auto empty_ids = run(*make(*r, "VectorDeleteNode"), {{"ids", Array{}}});
  EXPECT_EQ(*empty_ids, (ValueMap{{"deleted_count", 0}}));
}

TEST(VectorNodes, WorkflowsOnSeveralThreadsShareTheStoreConsistently) {
  auto r = vector_registry();
  // One node of each type serves all the threads, so run is called on the same node object
  // concurrently, not just on the same store.
  auto upserter = make(*r, "VectorUpsertNode", {{"collection", "shared"}});
  auto querier = make(*r, "VectorQueryNode", {{"collection", "shared"}});
  auto deleter = make(*r, "VectorDeleteNode", {{"collection", "shared"}});
  constexpr int kThreads = 6, kRounds = 100;
  std::atomic<int> failures{0};
  {
    // Leaving the block destroys the jthreads, which joins them. The checks below must stay
    // outside it, or they would read the counter and the store while threads still write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string id = fmt::format("{}-{}", t, i);
          // The "keep" mark is 0 in even rounds and 1 in odd ones. The delete at the end of the
          // round removes the 0s, so a thread's odd records pile up.
          if (!run(*upserter, {{"vectors", Array{vec(id, {1, t}, ValueMap{{"t", t}, {"keep", i % 2}})}}})) failures++;
          auto found = run(*querier, {{"query_vector", Array{1, t}}, {"top_k", kEverything}, {"filter", ValueMap{{"t", t}}}});
          // Before round i the thread has kept i / 2 odd records, and the one just stored makes i
          // / 2 + 1. In round 4 these are 1, 3 and 4, so three. The filter on "t" hides other
          // threads' records, and the default limit of ten would cut the count in later rounds.
          if (!found || found->find("results")->as_array().size() != static_cast<std::size_t>(i / 2 + 1)) failures++;
          auto gone = run(*deleter, {{"filter", ValueMap{{"t", t}, {"keep", 0}}}});
          // Both filter keys must match, so an even round deletes exactly its own record and an
          // odd round deletes none.
          if (!gone || gone->find("deleted_count")->as_integer() != (i % 2 == 0 ? 1 : 0)) failures++;
        }
      });
  }
  EXPECT_EQ(failures.load(), 0);
  // Half of each thread's 100 rounds leave a record: 6 * 100 / 2 = 300. The collection must be
  // named again, since this query makes its own node.
  EXPECT_EQ(query(*r, {1, 0}, {{"top_k", kEverything}}, {{"collection", "shared"}}).size(),
            static_cast<std::size_t>(kThreads * kRounds / 2));
}

}  // namespace
}  // namespace verided::nodes::vector
