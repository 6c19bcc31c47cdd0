// The query-statistics engine: per-text figures, the 4096-text bound, the slow selection
// slowest first; and the message classification of the error enhancer.
#include <gtest/gtest.h>

#include <string>

#include "vantor/error_report.hpp"
#include "vantor/express/query_engine.hpp"

namespace verided::vantor::express {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Exercises the query-statistics engine and, independently of it, the classifier that turns a
// message into a typed error. Samples passed to QueryEngine::record are folded into the figures of
// their text, which come back as sorted pairs of text and figures. A full table takes new texts
// again only after clear.
TEST(QueryEngine, FoldsSamplesPerTextAndSortsByCount) {
  QueryEngine engine(milliseconds(100));
  engine.record("a", milliseconds(50));
  engine.record("a", milliseconds(60));
  engine.record("b", milliseconds(1));
  const auto stats = engine.stats_by_count();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].first, "a");
  EXPECT_EQ(stats[0].second.execution_count, 2u);
  EXPECT_EQ(stats[0].second.total_duration, milliseconds(110));
  EXPECT_EQ(stats[0].second.avg_duration, milliseconds(55));
}

TEST(QueryEngine, SlowIsStrictlyAboveTheThresholdSlowestFirst) {
  QueryEngine engine(milliseconds(100));
  engine.record("equal", milliseconds(100));
  // This is 100.5 ms: a comparison in whole milliseconds would cut it to 100 and lose the entry.
  engine.record("slow", nanoseconds(100'500'000));
  engine.record("slowest", milliseconds(900));
  const auto slow = engine.slow_queries();
  ASSERT_EQ(slow.size(), 2u);
  EXPECT_EQ(slow[0].first, "slowest");
  EXPECT_EQ(slow[1].first, "slow");
}

TEST(QueryEngine, TracksAtMost4096TextsUntilCleared) {
  QueryEngine engine(milliseconds(1));
  for (std::size_t i = 0; i < QueryEngine::kMaxTrackedQueries; ++i) engine.record(std::to_string(i), nanoseconds(1));
  // The table is full, so "extra" is not admitted, while "0" is already tracked; neither may
  // change the count.
  engine.record("extra", nanoseconds(1));
  engine.record("0", nanoseconds(1));
  EXPECT_EQ(engine.query_count(), QueryEngine::kMaxTrackedQueries);
  engine.clear();
  EXPECT_EQ(engine.query_count(), 0u);
  engine.record("extra", nanoseconds(1));
  EXPECT_EQ(engine.query_count(), 1u);
}

TEST(ErrorEnhancerClassification, FirstMatchingWordDecidesCaseSensitively) {
  using error_enhancer::classify_message;
  // Both "not found" and "duplicate" occur here, and "not found" wins.
  EXPECT_EQ(classify_message("row not found, duplicate").to_string(), "not found: row not found, duplicate");
  EXPECT_EQ(classify_message("a duplicate").to_string(), "conflict: a duplicate");
  EXPECT_EQ(classify_message("bad url").to_string(), "configuration error: bad url");
  // Upper-case "URL" does not match "url", so the message falls through to the query build error.
  EXPECT_EQ(classify_message("bad URL").to_string(), "query build error: bad URL");
  EXPECT_EQ(classify_message("model definition broken").to_string(), "model definition error: model definition broken");
}

}  // namespace
}  // namespace verided::vantor::express
