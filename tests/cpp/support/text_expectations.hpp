// Expectations on texts: a prefix, a part, or a prefix that
// must be absent, each printing the whole text when it fails.
#pragma once

#include <gtest/gtest.h>

#include <string>

#define EXPECT_STARTS_WITH(text, prefix)                        \
  do {                                                          \
    const std::string expect_text_ = (text);                    \
    EXPECT_TRUE(expect_text_.starts_with(prefix)) << expect_text_; \
  } while (0)

#define EXPECT_NOT_STARTS_WITH(text, prefix)                     \
  do {                                                           \
    const std::string expect_text_ = (text);                     \
    EXPECT_FALSE(expect_text_.starts_with(prefix)) << expect_text_; \
  } while (0)

#define EXPECT_CONTAINS(text, part)                                              \
  do {                                                                           \
    const std::string expect_text_ = (text);                                     \
    EXPECT_NE(expect_text_.find(part), std::string::npos) << expect_text_;       \
  } while (0)
