/*
 * Checks that the English stop word set has exactly 178 entries and matches by exact spelling, so
 * another case or a dropped apostrophe makes a non-member.
 */
#include "ml/text/stop_words.hpp"

#include <gtest/gtest.h>

namespace verided::ml::text {
namespace {

TEST(EnglishStopWords, ExactCaseSensitiveMembership) {
  const auto words = english_stop_words();
  EXPECT_EQ(words.size(), 178u);
  for (const char* member : {"the", "don't", "don", "t", "a", "yourselves", "should've", "ma"}) {
    EXPECT_TRUE(words.contains(member)) << member;
  }
  for (const char* other : {"The", "would", "dont", "DON'T", ""}) {
    EXPECT_FALSE(words.contains(other)) << other;
  }
}

}  // namespace
}  // namespace verided::ml::text
