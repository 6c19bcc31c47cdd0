// The conversation history: tool results cut at the byte limit (never inside a character),
// other turns kept whole, the folding of the oldest turns into the summary, and when folding
// is due.
#include <gtest/gtest.h>

#include <string>

#include "pellix/agents/history/conversation_history.hpp"

namespace verided::pellix::agents {
namespace {

HistoryConfig history_limits(std::size_t turns, std::size_t tokens, std::size_t tool_chars) {
  HistoryConfig config;
  config.max_verbatim_turns = turns;
  config.max_context_tokens = tokens;
  config.max_tool_result_chars = tool_chars;
  return config;
}

TEST(ConversationHistory, OnlyToolResultsOverTheLimitAreCut) {
  ConversationHistory history(history_limits(50, 100000, 8));
  history.add_turn(TurnRole::Tool, "12345678");
  history.add_turn(TurnRole::Tool, "123456789");
  history.add_turn(TurnRole::User, std::string(100, 'u'));
  history.add_turn(TurnRole::Tool, "1234567\xc3\xa9");  // é straddles byte 8
  ASSERT_EQ(history.len(), 4u);

  const auto& t = history.turns();
  EXPECT_EQ(t[0].content, "12345678");
  EXPECT_FALSE(t[0].truncated);
  EXPECT_EQ(t[0].token_estimate, 2u);
  EXPECT_EQ(t[1].content, "12345678... [truncated]");
  EXPECT_TRUE(t[1].truncated);
  EXPECT_EQ(t[1].token_estimate, 23u / 4);
  EXPECT_EQ(t[2].content.size(), 100u);
  EXPECT_FALSE(t[2].truncated);
  EXPECT_EQ(t[3].content, "1234567... [truncated]");
  EXPECT_TRUE(t[3].truncated);
}

TEST(ConversationHistory, FoldingKeepsTheNewestTurnsAndAppendsToTheSummary) {
  ConversationHistory history(history_limits(2, 100000, 10000));
  history.add_turn(TurnRole::User, "a");
  history.add_turn(TurnRole::Assistant, "b");
  EXPECT_FALSE(history.needs_compaction());
  history.add_turn(TurnRole::User, "c");
  EXPECT_TRUE(history.needs_compaction());

  history.compact();
  EXPECT_EQ(history.len(), 2u);
  EXPECT_EQ(history.summary(), "user: a");
  EXPECT_EQ(history.turns().front().content, "b");

  history.add_turn(TurnRole::Assistant, "d");
  history.compact();
  EXPECT_EQ(history.summary(), "user: a\nassistant: b");
  EXPECT_EQ(history.summary_token_estimate(), std::string("user: a\nassistant: b").size() / 4);
  EXPECT_EQ(history.total_token_estimate(),
            history.summary_token_estimate());  // "c" and "d" estimate 0

  history.compact();  // at the limit: nothing to fold
  EXPECT_EQ(history.summary(), "user: a\nassistant: b");
}

TEST(ConversationHistory, FoldingIsDueOnlyAboveEitherLimit) {
  ConversationHistory history(history_limits(2, 4, 10000));
  history.add_turn(TurnRole::User, "12345678");  // 2 tokens
  history.add_turn(TurnRole::User, "12345678");  // 2 tokens: 2 turns, 4 tokens, both at their limit
  EXPECT_EQ(history.total_token_estimate(), 4u);
  EXPECT_FALSE(history.needs_compaction());

  ConversationHistory long_turns(history_limits(2, 4, 10000));
  long_turns.add_turn(TurnRole::User, std::string(20, 'x'));
  EXPECT_TRUE(long_turns.needs_compaction());
  long_turns.compact();  // few long turns stay as they are
  EXPECT_EQ(long_turns.len(), 1u);
  EXPECT_FALSE(long_turns.summary().has_value());
}

}  // namespace
}  // namespace verided::pellix::agents
