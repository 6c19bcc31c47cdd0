// The small shared checks of the provider layer: the reasoning-family classification of
// model names, the caller model check and the hexadecimal-digit test.
#include "pellix/llm/provider_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {
namespace {

// The first flag marks the o-series, the second reasoning models in general; a gpt-5 name sets
// only the second. The o1, o3 or o4 must not follow a letter (foo1, pro3) nor run on into another
// digit (o10), though letters may follow (o1mini). A failed match does not end the search: o10-o3
// passes on its second part. Matching gpt-5 is case-sensitive, so GPT-5 sets nothing.
TEST(ClassifyReasoningModel, FamiliesByName) {
  struct Case {
    std::string_view model;
    bool o_series;
    bool reasoning;
  };
  const Case cases[] = {
      {"gpt-5-mini", false, true}, {"my-gpt5", false, true}, {"GPT-5", false, false},
      {"o1", true, true},          {"o3-mini", true, true},  {"azure.o4", true, true},
      {"o1_preview", true, true},  {"o1mini", true, true},   {"o10", false, false},
      {"foo1", false, false},      {"pro3", false, false},   {"o10-o3", true, true},
      {"gpt-4o", false, false},    {"", false, false},       {"o", false, false},
      {"o2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openai::classify_reasoning_model(c.model),
              (openai::ReasoningModelFlags{c.o_series, c.reasoning}))
        << c.model;
  }
}

// Dots are refused only as a whole ".." path segment: "a..b" and "a/.../b" pass, "a/../b" and ".."
// do not.
TEST(CheckCallerModel, AcceptsProviderIdsRefusesOthersByLengthAndFingerprint) {
  for (std::string_view ok :
       {"claude-sonnet-4-6", "meta.llama3-70b-instruct-v1:0", "org/model@v2", "a..b", "a/.../b"}) {
    EXPECT_TRUE(check_caller_model(ok).has_value()) << ok;
  }
  // One character over the limit; the 256-character id at the end of the test passes. It is a
  // named string because the views in the list below point into it.
  const std::string long_id(257, 'a');
  for (std::string_view bad :
       {std::string_view(""), std::string_view(long_id), std::string_view("a b"),
        std::string_view("a?b"), std::string_view("a/../b"), std::string_view("..")}) {
    const auto refused = check_caller_model(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    // The refusal describes the id by length and fingerprint and does not repeat its text.
    EXPECT_EQ(refused.error().to_string(), "caller_model failed validation (length " +
                                               std::to_string(bad.size()) + ", fingerprint " +
                                               value_fingerprint(bad) + ")");
  }
  EXPECT_TRUE(check_caller_model(std::string(256, 'a')).has_value());
  EXPECT_EQ(to_string(LlmProvider::Docker), "Docker");
  EXPECT_EQ(to_string(LlmProvider::HuggingFace), "HuggingFace");
}

// The first flag says hexadecimal, the second decimal, so '7' sets both and 'a' only the first.
// '/' and 'g' sit directly outside the ranges, just before '0' and just after 'f' in ASCII, and
// catch an off-by-one bound.
TEST(IsHexDigit, HexAndDecimal) {
  EXPECT_EQ(is_hex_digit('7'), (HexDigit{true, true}));
  EXPECT_EQ(is_hex_digit('a'), (HexDigit{true, false}));
  EXPECT_EQ(is_hex_digit('F'), (HexDigit{true, false}));
  EXPECT_EQ(is_hex_digit('g'), (HexDigit{false, false}));
  EXPECT_EQ(is_hex_digit('/'), (HexDigit{false, false}));
}

}  // namespace
}  // namespace verided::pellix::llm
