/*
 * Checks three unrelated pieces: the fixed texts of the memory and ranking errors, the content a
 * user turn derives from its parts, and a budget clock moved by hand. The tests share no state.
 * Texts are compared in full, so a change of wording has to be made here as well.
 */
#include "pellix/memory/engine_errors.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "pellix/llm/budget_window.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::memory {
namespace {

TEST(MemoryEngineErrors, FixedTexts) {
  EXPECT_EQ(message(MemoryHostErrorKind::SchemaVersionUnsupported), "unsupported memory schema version");
  EXPECT_EQ(message(MemoryScopeErrorKind::SchemaVersionUnsupported), "unsupported memory schema version");
  EXPECT_EQ(message(MemoryScopeErrorKind::ScopeInputInvalid), "invalid memory scope input");
  EXPECT_EQ(message(MemoryHostErrorKind::EngineBoundsUnavailable), "memory engine bounds unavailable");
  EXPECT_EQ(message(MemoryHostErrorKind::ScopeTargetKindMismatch), "memory scope target kind does not match action");
  // The fields are candidate index, query value and candidate value; swapping the last two would
  // still compile and only reverse the message.
  EXPECT_EQ((FineRankError{FineRankError::DimensionMismatch{3, 1536, 768}}.to_string()),
            "embedding dimension mismatch at candidate 3: query dim 1536 != candidate dim 768");
  EXPECT_EQ((FineRankError{FineRankError::SpaceMismatch{0, "openai", "local"}}.to_string()),
            "embedding-space mismatch at candidate 0: query space 'openai' != candidate space 'local'");
  EXPECT_EQ(FineRankError{FineRankError::EmptyQuery{}}.to_string(),
            "empty query embedding: cannot fine-rank against a zero-dimension query vector");
}

// Text parts are joined with a newline and other parts add nothing, not even a separator: text
// "a", audio, text "b" gives "a\nb". An empty text part still counts as a part, hence the leading
// newline in the last case.
TEST(UserTurn, ContentFromTextParts) {
  using llm::ContentPart;
  const ContentPart image{ContentPart::Image{"image/png", "AAAA", std::nullopt}};
  const ContentPart audio{ContentPart::Audio{"audio/wav", "wav", "AAAA"}};
  auto text = [](std::string t) { return ContentPart{ContentPart::Text{std::move(t)}}; };
  const std::pair<std::vector<ContentPart>, std::string> cases[] = {
      {{image, text("what is this?")}, "what is this?"},
      {{text("a"), audio, text("b")}, "a\nb"},
      {{}, ""},
      {{image, image}, ""},
      {{text(""), text("x")}, "\nx"},
  };
  for (const auto& [parts, content] : cases) {
    const auto turn = llm::ConversationTurn::user_with_parts(parts);
    EXPECT_EQ(turn.role, llm::MessageRole::User);
    EXPECT_EQ(turn.content, content);
    // The full list is kept beside the derived text, images and audio included.
    EXPECT_EQ(turn.content_parts, parts);
    EXPECT_FALSE(turn.tool_calls || turn.tool_results);
  }
}

TEST(BudgetClock, ManualAdvance) {
  auto clock = std::make_shared<llm::BudgetClock>(0);
  // A second handle on the same clock, so the checks see each advance as a reader would.
  std::shared_ptr<const llm::BudgetClockSource> other = clock;
  ASSERT_TRUE(clock->advance(3601));
  EXPECT_EQ(other->now(), core::UtcNanos(std::chrono::seconds(3601)));
  ASSERT_TRUE(clock->advance(0));
  EXPECT_EQ(other->now(), core::UtcNanos(std::chrono::seconds(3601)));
  // The nanosecond argument may exceed one second: 1'500'000'000 ns takes the clock from 3601 s to
  // 3602.5 s.
  ASSERT_TRUE(clock->advance(0, 1'500'000'000));
  EXPECT_EQ(other->now(), core::UtcNanos(std::chrono::seconds(3602) + std::chrono::milliseconds(500)));
  EXPECT_FALSE(clock->advance(UINT64_MAX));  // past the clock's range: refused, unchanged
  EXPECT_EQ(other->now(), core::UtcNanos(std::chrono::seconds(3602) + std::chrono::milliseconds(500)));
}

}  // namespace
}  // namespace verided::pellix::memory
