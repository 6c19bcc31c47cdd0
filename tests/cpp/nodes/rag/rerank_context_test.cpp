// Rerank, context assembly and the pipeline, and the score ordering they share: keyword
// scores, stable ties, NaN placement, budgets and separators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/score_order.hpp"
#include "rag_test_support.hpp"

namespace verided::nodes::rag {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using testing::floats;
using testing::run_rag;
using testing::texts;

// Quiet NaN for the tests that check where unordered scores end up.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The score is a Value, not a double, so that a case can also pass an integer and see how a
// non-float score is treated.
Value hit(std::string content, Value score) {
  return Value(ValueMap{{"content", Value(std::move(content))}, {"score", std::move(score)}});
}

// Runs the node with an empty configuration. A failed run is recorded without stopping the test
// and gives an empty array, so callers check the size before indexing where a failure is possible
// to tell apart.
core::Array rerank(core::Array results, std::string query) {
  auto out = run_rag("RerankNode", {}, {{"results", Value(std::move(results))}, {"query", Value(std::move(query))}});
  EXPECT_TRUE(out) << error_of(out);
  return out ? out->find("reranked")->as_array() : core::Array{};
}

// The key must be present: the lookup result is dereferenced without a check.
double number(const Value& item, std::string_view key) { return item.as_object().find(key)->as_float(); }

// The final score is 0.7 times the original plus 0.3 times the keyword share. For the first case
// that is 0.9 * 0.7 + 0.5 * 0.3 = 0.63 + 0.15 = 0.78.
TEST(Rerank, MixesSimilarityWithTheShareOfKeywordsFound) {
  struct Case {
    Value result;
    std::string query;
    double original;
    double keyword;
  };
  // "CAT" is found inside "Concatenate", so matching ignores case and accepts parts of words. The
  // one-letter terms of "a b" count for nothing, although "anything" contains an a. The integer
  // score 1 reads as 0.0, since it is not a float. "STRASSE" does not match "straße", which leaves
  // two of the three terms. A result without content keeps its score and finds no keyword.
  const Case cases[] = {
      {hit("Paris is large", Value(0.9)), "Paris size", 0.9, 0.5},
      {hit("Concatenate", Value(0.5)), "CAT", 0.5, 1.0},
      {hit("anything", Value(0.5)), "a b", 0.5, 0.0},
      {hit("one two", Value(1)), "one", 0.0, 1.0},
      // Repeated terms count with their repeats: two of three found.
      {hit("x straße", Value(0.0)), "STRASSE straße straße", 0.0, 2.0 / 3.0},
      {Value(ValueMap{{"score", Value(0.4)}}), "word", 0.4, 0.0},
  };
  for (const Case& c : cases) {
    // One result per call keeps ranking out of this test.
    const core::Array out = rerank({c.result}, c.query);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(number(out[0], "original_score"), c.original) << c.query;
    EXPECT_DOUBLE_EQ(number(out[0], "keyword_score"), c.keyword) << c.query;
    EXPECT_DOUBLE_EQ(number(out[0], "score"), c.original * 0.7 + c.keyword * 0.3) << c.query;
  }
  // The loop derives its expectation from the same formula; this literal pins the two weights on
  // their own.
  EXPECT_NEAR(number(rerank({hit("Paris is large", Value(0.9))}, "Paris size")[0], "score"), 0.78, 1e-12);
}

// The object with a score is passed last and comes out first, because 0.2 * 0.7 = 0.14 beats the
// two zeros.
TEST(Rerank, MalformedResultsBecomeZeroItemsAndOtherKeysStay) {
  const core::Array out = rerank({Value("text"), Value(ValueMap{}),
                                  Value(ValueMap{{"id", "k"}, {"score", Value(0.2)}, {"keyword_score", "old"}})},
                                 "query");
  ASSERT_EQ(out.size(), 3u);
  // The unrelated id survives, while the incoming keyword_score "old" is overwritten with the
  // computed one.
  EXPECT_EQ(out[0], Value(ValueMap{{"id", "k"}, {"score", Value(0.2 * 0.7)}, {"original_score", Value(0.2)},
                                   {"keyword_score", Value(0.0)}}));
  // A plain text and an empty object both end as this item: the text itself is not carried over.
  const Value zeros(ValueMap{{"score", Value(0.0)}, {"original_score", Value(0.0)}, {"keyword_score", Value(0.0)}});
  EXPECT_EQ(out[1], zeros);
  EXPECT_EQ(out[2], zeros);
  EXPECT_TRUE(rerank({}, "q").empty());
  // A missing input and one of the wrong kind give different errors, and an empty result list is
  // not an error.
  EXPECT_EQ(error_of(run_rag("RerankNode", {}, {{"query", "q"}})), "missing required input: results");
  EXPECT_EQ(error_of(run_rag("RerankNode", {}, {{"results", Value(core::Array{})}, {"query", 1}})),
            "invalid input 'query': expected a string, got an integer (value not shown)");
}

TEST(Rerank, TiesKeepInputOrderAndNaNScoresGoLast) {
  core::Array results;
  for (int i = 0; i < 30; ++i) {
    // Indexes 0, 4, ... 28 get NaN, eight in total; the other 22 share three scores, so there are
    // long runs of ties to keep stable.
    const double score = i % 4 == 0 ? kNaN : (i % 3) * 0.25;
    results.push_back(Value(ValueMap{{"id", i}, {"score", Value(score)}}));
  }
  // The items have no content, so the keyword part is 0 and scaling by 0.7 leaves the order of the
  // original scores unchanged.
  const core::Array out = rerank(results, "nothing matches");
  ASSERT_EQ(out.size(), 30u);
  std::vector<std::int64_t> ids;
  for (const Value& item : out) ids.push_back(item.as_object().find("id")->as_integer());
  // Expected: scores 0.5 (i%3==2), 0.25 (i%3==1), 0 (i%3==0), then the NaNs, each group in
  // input order.
  std::vector<std::int64_t> expected;
  // Builds the groups from the highest score down. The first one starts 2, 5, 11, since 8 is a
  // multiple of 4 and belongs to the NaNs.
  for (int group : {2, 1, 0})
    for (int i = 0; i < 30; ++i)
      if (i % 4 != 0 && i % 3 == group) expected.push_back(i);
  for (int i = 0; i < 30; i += 4) expected.push_back(i);
  EXPECT_EQ(ids, expected);
}

// Entry 3 leads with 0.2. The missing score, the integer 5 and the text count as 0 and tie in
// input order. Negative infinity is still a number, so it comes before the NaN.
TEST(ScoreOrder, SortsStablyWithNonFloatScoresAsZeroAndNaNLast) {
  std::vector<Value> results{Value(ValueMap{{"n", 0}}),
                             Value(ValueMap{{"n", 1}, {"score", Value(kNaN)}}),
                             Value(ValueMap{{"n", 2}, {"score", 5}}),
                             Value(ValueMap{{"n", 3}, {"score", Value(0.2)}}),
                             Value("not an object"),
                             Value(ValueMap{{"n", 5}, {"score", Value(-std::numeric_limits<double>::infinity())}})};
  score_order::sort_by_score_descending(results);
  std::vector<std::string> order;
  // The text entry has no "n" and is shown as "s".
  for (const Value& r : results) order.push_back(r.is_object() ? r.as_object().find("n")->to_text() : "s");
  EXPECT_EQ(order, (std::vector<std::string>{"3", "0", "2", "s", "5", "1"}));

  // A negative result puts the left value first. Two NaNs compare as equal even inside arrays,
  // where plain floating-point comparison would call them unequal.
  EXPECT_TRUE(score_order::value_nan_last(Value(1.0), Value(kNaN)) < 0);
  EXPECT_TRUE(score_order::value_nan_last(Value(core::Array{Value(kNaN)}), Value(core::Array{Value(kNaN)})) == 0);
}

// Without a query the input is left out altogether rather than passed as null.
workflow::NodeResult assemble(ValueMap config, core::Array chunks, std::optional<std::string> query = std::nullopt) {
  ValueMap inputs{{"chunks", Value(std::move(chunks))}};
  if (query) inputs.insert("query", Value(*query));
  return run_rag("ContextAssemblerNode", std::move(config), std::move(inputs));
}

TEST(ContextAssembler, JoinsChunksUnderTheBudget) {
  struct Case {
    ValueMap config;
    core::Array chunks;
    std::optional<std::string> query;
    std::string context;
    std::int64_t count;
  };
  const std::string sep = "\n\n---\n\n";
  // Tokens are estimated as characters / 4, rounded down. With a budget of 0 the 18-character
  // first chunk is still taken, and "a-b" fits because 3 / 4 is 0. With a budget of 3,
  // "abcdefghij" is 2 tokens, but adding the 7-character separator and "k" makes 18 characters, or
  // 4 tokens. The query header ends in a separator of its own, hence two in a row before "one". An
  // empty first chunk is counted but puts no separator before "b".
  const Case cases[] = {
      {{{"max_tokens", 0}}, texts({"a long first chunk", "b"}).as_array(), std::nullopt, "a long first chunk", 1},
      {{{"max_tokens", 0}, {"separator", "-"}}, texts({"a", "b"}).as_array(), std::nullopt, "a-b", 2},
      {{}, texts({"one"}).as_array(), std::string("q"), "Query: q" + sep + sep + "one", 1},
      {{}, texts({"", "b"}).as_array(), std::nullopt, "b", 2},
      {{{"separator", ""}}, core::Array{Value("x"), Value(ValueMap{{"content", "y"}})}, std::nullopt, "xy", 2},
      {{}, {}, std::string("q"), "Query: q" + sep, 0},
      {{}, {}, std::nullopt, "", 0},
      // The budget stops at the second chunk; the bad third one is never examined.
      {{{"max_tokens", 3}}, core::Array{Value("abcdefghij"), Value("k"), Value(7)}, std::nullopt, "abcdefghij", 1},
      {{{"max_tokens", testing::kEverything}}, texts({"a", "b"}).as_array(), std::nullopt, "a" + sep + "b", 2},
  };
  for (const Case& c : cases) {
    auto out = assemble(c.config, c.chunks, c.query);
    ASSERT_TRUE(out) << error_of(out);
    EXPECT_EQ(out->find("context")->as_string().view(), c.context);
    EXPECT_EQ(*out->find("chunk_count"), Value(c.count));
    // The estimate covers the whole context, header and separators included.
    EXPECT_EQ(*out->find("estimated_tokens"), Value(static_cast<std::int64_t>(c.context.size() / 4)));
  }
}

// One bad chunk within the budget fails the whole run, even after a good one, so no partial
// context is returned.
TEST(ContextAssembler, RefusesChunksWithoutTextContent) {
  const std::string error = "node execution failed: chunk is neither a string nor an object with 'content' field";
  EXPECT_EQ(error_of(assemble({}, {Value("a"), Value(ValueMap{{"text", "b"}})})), error);
  EXPECT_EQ(error_of(assemble({}, {Value(ValueMap{{"content", 3}})})), error);
  EXPECT_EQ(error_of(assemble({}, {Value(ValueMap{})})), error);
  EXPECT_EQ(error_of(run_rag("ContextAssemblerNode", {}, {{"chunks", "a"}})),
            "invalid input 'chunks': expected an array, got a string (value not shown)");
}

TEST(RagPipeline, SearchesAndAssemblesWithTheHeaderInTheBudget) {
  const std::string sep = "\n\n---\n\n";
  // Against the query {1, 0} the x chunk scores 1.0 and the y chunk about 0.994, so x ranks first.
  ASSERT_TRUE(run_rag("EmbeddingStoreNode", {{"collection", "pipe"}},
                      {{"chunks", texts({std::string(30, 'x'), std::string(20, 'y')})},
                       {"embeddings", Value(core::Array{floats({1, 0}), floats({0.9, 0.1})})}}));
  // Header, separator and x chunk make 9 + 7 + 30 = 46 characters, 11 tokens. That is over 10, yet
  // the first chunk is kept; y would bring it to 73 characters, 18 tokens, and is left out.
  auto out = run_rag("RAGPipelineNode", {{"collection", "pipe"}, {"max_context_tokens", 10}},
                     {{"query", "hi"}, {"query_embedding", floats({1, 0})}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("context")->as_string().view(), "Query: hi" + sep + std::string(30, 'x'));
  // Counts the chunks that went into the context, not the two that the collection holds.
  EXPECT_EQ(*out->find("source_count"), Value(1));
  const ValueMap& source = out->find("sources")->as_array().at(0).as_object();
  // The id is the collection name and the position in the stored batch. Metadata was not given
  // when storing and reads back as an empty object.
  EXPECT_EQ(*source.find("id"), Value("pipe_0"));
  EXPECT_EQ(*source.find("metadata"), Value(ValueMap{}));

  // With room for both, y follows x in rank order.
  auto all = run_rag("RAGPipelineNode", {{"collection", "pipe"}, {"max_context_tokens", testing::kEverything}},
                     {{"query", "hi"}, {"query_embedding", floats({1, 0})}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->find("context")->as_string().view(),
            "Query: hi" + sep + std::string(30, 'x') + sep + std::string(20, 'y'));

  // Searching a collection that was never stored succeeds: the context is then just the header
  // with its separator.
  auto none = run_rag("RAGPipelineNode", {{"collection", "pipe-none"}}, {{"query", "q"}, {"query_embedding", floats({1})}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (ValueMap{{"context", Value("Query: q" + sep)}, {"sources", Value(core::Array{})}, {"source_count", 0}}));

  EXPECT_EQ(error_of(run_rag("RAGPipelineNode", {}, {{"query_embedding", floats({1})}})), "missing required input: query");
  EXPECT_EQ(error_of(run_rag("RAGPipelineNode", {}, {{"query", "q"}})), "missing required input: query_embedding");
  // An integer element is refused rather than converted, and the message names its index.
  EXPECT_EQ(error_of(run_rag("RAGPipelineNode", {}, {{"query", "q"}, {"query_embedding", Value(core::Array{Value(1)})}})),
            "node execution failed: query_embedding[0] is not a float");
}

}  // namespace
}  // namespace verided::nodes::rag
