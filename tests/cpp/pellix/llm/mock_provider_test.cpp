#include "pellix/llm/mock_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"

namespace {

using namespace verided::pellix::llm;

LlmRequest request_saying(std::vector<std::string> texts) {
  LlmRequest request;
  request.model = "mock";
  for (auto& text : texts) request.messages.push_back(ConversationTurn{.content = std::move(text)});
  return request;
}

std::string content_of(MockLlmProvider& mock, const LlmRequest& request = {}) {
  auto reply = mock.complete(request);
  EXPECT_TRUE(reply.has_value());
  EXPECT_EQ(reply->usage, TokenUsage{});
  return reply->content;
}

TEST(MockLlmProvider, ScriptThenQueueThenDefault) {
  MockLlmProvider mock;
  EXPECT_EQ(content_of(mock), "Mock response");
  EXPECT_EQ(mock.call_count(), 1u);

  ASSERT_TRUE(mock.add_response("A"));
  ASSERT_TRUE(mock.add_response("B"));
  ASSERT_TRUE(mock.add_scripted_turns({std::string("S")}));
  EXPECT_EQ(content_of(mock), "S");
  EXPECT_EQ(content_of(mock), "A");
  EXPECT_EQ(content_of(mock), "B");
  EXPECT_EQ(content_of(mock), "Mock response");
  EXPECT_EQ(mock.call_count(), 5u);
}

TEST(MockLlmProvider, ScriptedToolCallsComeBackUnchanged) {
  MockLlmProvider mock;
  const std::vector<ToolCallRequest> calls = {
      {"call_1", "search", verided::core::json::parse(R"({"q":"x"})").value()},
      {"call_2", "clock", verided::core::json::parse("{}").value()}};
  ASSERT_TRUE(mock.add_scripted_turns({calls, std::string("done")}));
  auto first = mock.complete({});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content, "");
  EXPECT_EQ(first->tool_calls, calls);
  EXPECT_EQ(first->finish_reason, FinishReason::ToolCall);
  auto second = mock.complete({});
  EXPECT_EQ(second->content, "done");
  EXPECT_EQ(second->finish_reason, FinishReason::Stop);
}

TEST(MockLlmProvider, RecordsTheLastTurnOfEachRequestAndResetKeepsTheDefault) {
  MockLlmProvider mock;
  EXPECT_EQ(*mock.last_prompt(), std::nullopt);
  content_of(mock, request_saying({"first", "second"}));
  content_of(mock, {});  // no turns: nothing recorded
  LlmRequest tool_turn = request_saying({"ask"});
  tool_turn.messages.push_back(ConversationTurn{.role = MessageRole::Tool, .content = ""});
  content_of(mock, tool_turn);
  EXPECT_EQ(*mock.last_prompt(), std::optional<std::string>(""));
  EXPECT_EQ(*mock.prompt_history(), (std::vector<std::string>{"second", ""}));

  ASSERT_TRUE(mock.set_default_response("changed"));
  ASSERT_TRUE(mock.add_response("queued"));
  ASSERT_TRUE(mock.reset());
  EXPECT_EQ(mock.call_count(), 0u);
  EXPECT_EQ(*mock.last_prompt(), std::nullopt);
  EXPECT_TRUE(mock.prompt_history()->empty());
  EXPECT_EQ(content_of(mock), "changed");
}

TEST(MockLlmProvider, ConcurrentCallsTakeEachQueuedTextOnce) {
  MockLlmProvider mock;
  constexpr int kTexts = 400;
  for (int i = 0; i < kTexts; ++i) ASSERT_TRUE(mock.add_response(std::to_string(i)));
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (auto& mine : seen) {
    threads.emplace_back([&mock, &mine] {
      for (int i = 0; i < kTexts / 8; ++i) mine.push_back(mock.complete(request_saying({"p"}))->content);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> all;
  for (const auto& mine : seen) {
    for (const auto& text : mine) all.push_back(std::stoi(text));
  }
  std::sort(all.begin(), all.end());
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(mock.call_count(), static_cast<std::uint64_t>(kTexts));
  EXPECT_EQ(mock.prompt_history()->size(), static_cast<std::size_t>(kTexts));
}

TEST(SplitStreamTokens, RunsOfSpaceAndOfTextJoinBackToTheText) {
  struct Case {
    std::string text;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a  b", {"a", "  ", "b"}},
      {" lead\ttrail\n", {" ", "lead", "\t", "trail", "\n"}},
      // No-break space and ideographic space are white space; the em dash is not.
      {"x\u00a0y\u3000z\u2014w", {"x", "\u00a0", "y", "\u3000", "z\u2014w"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_stream_tokens(c.text), c.chunks) << c.text;
  }
}

}  // namespace
