#include "redact/secret_scrub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using verided::redact::mask_secret_runs;
using verided::redact::redact_secrets_in_text;

using Cases = std::initializer_list<std::pair<std::string, std::string>>;

void expect_scrubbed(const Cases& cases) {
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(redact_secrets_in_text(text), expected) << "input: " << text;
  }
}

TEST(RedactSecretsInText, TextWithoutSecretsComesBackByteForByte) {
  expect_scrubbed({
      {"", ""},
      {"model not found: gpt-4o-mini", "model not found: gpt-4o-mini"},
      {"{\"error\":{\"message\":\"Überlastet – bitte später\",\"code\":429}}",
       "{\"error\":{\"message\":\"Überlastet – bitte später\",\"code\":429}}"},
      // Only digits, or only one letter case: not secret-shaped.
      {"id 1234567890123456789012345678901234567890", "id 1234567890123456789012345678901234567890"},
      {"ABCDEFGHIJ1234567890 is upper and digits", "ABCDEFGHIJ1234567890 is upper and digits"},
  });
}

TEST(RedactSecretsInText, BearerTokensAndSecretMembers) {
  expect_scrubbed({
      {"Authorization: Bearer abc.def.ghi, next=1", "Authorization: Bearer ***, next=1"},
      {"Bearer ", "Bearer ***"},
      {"[\"Bearer tok\"]", "[\"Bearer ***\"]"},
      // A scheme is a word of any case, parted from its credentials by any blanks; an
      // Authorization header hides the credentials of every scheme.
      {"authorization: BEARER abc, x", "authorization: BEARER ***, x"},
      {"got bearer\tabc and Bearer  def", "got bearer\t*** and Bearer  ***"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ***"},
      {"{\"AUTHORIZATION\": \"Token abc\"}", "{\"AUTHORIZATION\": \"Token ***\"}"},
      {"unbearer abc", "unbearer abc"},
      {"{\"Password\":\"a\",\"API_KEY\":\"b\"}", "{\"Password\":\"***\",\"API_KEY\":\"***\"}"},
      {"{\"access_token\":\"short\",\"expires_in\":3600}", "{\"access_token\":\"***\",\"expires_in\":3600}"},
      {"{\"client_secret\":\"s\",\"secret\":\"t\"}", "{\"client_secret\":\"***\",\"secret\":\"***\"}"},
      // A backslash does not protect the closing quote.
      {"{\"password\":\"a\\\"b\"}", "{\"password\":\"***\"b\"}"},
      // Cut off inside the value: nothing of the value remains.
      {"{\"apiKey\":\"sk-abc", "{\"apiKey\":\"***\""},
      // With a blank after the colon the member is not matched; a long mixed value is still caught.
      {"{\"api_key\": \"short\"}", "{\"api_key\": \"short\"}"},
      {"{\"api_key\": \"sk-AbCdEfGh1234567890xyz\"}", "{\"api_key\": \"***\"}"},
  });
}

TEST(RedactSecretsInText, DottedTokensResourceNamesAndKeyShapes) {
  expect_scrubbed({
      {"jwt aaaaaaaaaa.bbbbbbbbbb.cccccccccc end", "jwt ***.***.*** end"},
      {"jwt aaaaaaaaa.bbbbbbbbbb.cccccccccc end", "jwt aaaaaaaaa.bbbbbbbbbb.cccccccccc end"},
      {"jwt aaaaaaaaaa.bbb.cccccccccc.dddddddddd.eeeeeeeeee", "jwt aaaaaaaaaa.bbb.***.***.***"},
      {"https://my-res-01.openai.azure.com/openai", "https://***.openai.azure.com/openai"},
      {"host .openai.azure.com", "host .openai.azure.com"},
      {"key AKIAIOSFODNN7EXAMPLEXXXXXXXXXXXXXXXXXXX1", "key ***"},
      {"key AKIAIOSFODNN7EXAMPLE", "key ***"},
      {"sha 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "sha ***"},
      {"path /Users/Alice/Projects/Secret1/Docs/Reports/2024/x", "path ***"},
      {"token sk_live_4eC39HqLyjWDarjtT1zdp7dc", "token ***"},
  });
}

TEST(MaskSecretRuns, MasksOnlyRunsThatPassTheTest) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto longer_than_three = [](std::string_view run) { return run.size() > 3; };
  EXPECT_EQ(mask_secret_runs("a 12 12345 b6789", is_digit, longer_than_three), "a 12 *** b***");
  EXPECT_EQ(mask_secret_runs("", is_digit, longer_than_three), "");
}

// A failure text that quotes a known secret (a presented bearer token, a configured key)
// loses every copy of it, and nothing else.
struct KnownValueCase {
  const char* text;
  const char* value;
  const char* expected;
};

class RedactKnownValue : public ::testing::TestWithParam<KnownValueCase> {};

TEST_P(RedactKnownValue, ReplacesEveryOccurrence) {
  const KnownValueCase& c = GetParam();
  EXPECT_EQ(verided::redact::redact_known_value(c.text, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RedactKnownValue,
    ::testing::Values(KnownValueCase{"KeyError: 'tok123'", "tok123", "KeyError: '[REDACTED]'"},
                      KnownValueCase{"tok tok", "tok", "[REDACTED] [REDACTED]"},
                      KnownValueCase{"a.b.c", "a.b.c", "[REDACTED]"},
                      KnownValueCase{"aaaa", "aa", "[REDACTED][REDACTED]"},
                      KnownValueCase{"nothing here", "tok123", "nothing here"},
                      // An empty value would otherwise match between every two characters.
                      KnownValueCase{"boom", "", "boom"}));

}  // namespace
