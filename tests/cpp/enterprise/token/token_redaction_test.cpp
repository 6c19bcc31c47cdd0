// A store's failure text that quotes the presented bearer token loses every copy of it, and
// nothing else.
#include <gtest/gtest.h>

#include "enterprise/token/token_redaction.hpp"

namespace verided::enterprise::token {
namespace {

struct RedactionCase {
  const char* text;
  const char* value;
  const char* expected;
};

class RedactTokenValue : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactTokenValue, ReplacesEveryOccurrence) {
  const RedactionCase& c = GetParam();
  EXPECT_EQ(redact_token_value(c.text, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RedactTokenValue,
    ::testing::Values(RedactionCase{"KeyError: 'tok123'", "tok123", "KeyError: '[REDACTED]'"},
                    RedactionCase{"tok tok", "tok", "[REDACTED] [REDACTED]"},
                    RedactionCase{"a.b.c", "a.b.c", "[REDACTED]"},
                    RedactionCase{"aaaa", "aa", "[REDACTED][REDACTED]"},
                    RedactionCase{"nothing here", "tok123", "nothing here"},
                    // An empty value would otherwise match between every two characters.
                    RedactionCase{"boom", "", "boom"}));

}  // namespace
}  // namespace verided::enterprise::token
