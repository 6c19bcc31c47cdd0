// The principal identifier check: it must name somebody (a letter or digit of any script),
// and it must not hide control or invisible formatting characters; the first test wins.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "vrix/identifier.hpp"

namespace verided::vrix {
namespace {

TEST(ValidateIdentifier, AcceptsNamesOfAnyScriptAndRefusesTheRestWithTheFirstProblem) {
  struct Case {
    std::string text;
    std::optional<std::string_view> problem;
  };
  const std::optional<std::string_view> kNobody = kIdentifierNamesNobody;
  const std::optional<std::string_view> kHidden = kIdentifierHasInvisibleCharacter;
  const Case cases[] = {
      {"alice", std::nullopt},
      {"  Bob Smith  ", std::nullopt},  // blanks are neither letters nor hidden characters
      {"7", std::nullopt},
      {"\xc3\xa9milie", std::nullopt},               // é
      {"\xe5\xbc\xa0\xe4\xbc\x9f", std::nullopt},    // Han letters
      {"\xd9\xa3", std::nullopt},                    // Arabic-Indic digit three
      {"\xe2\x85\xa2", std::nullopt},                // Roman numeral three (a letter number)
      {"", kNobody},
      {"   \t ", kNobody},
      {"-._!?", kNobody},
      {"\xe2\x80\x8b\xe2\x80\x8b", kNobody},         // only zero-width spaces: nobody comes first
      {"\xe2\x80\x8b", kNobody},
      {"al\xe2\x80\x8bice", kHidden},                // zero-width space inside a name
      {"alice\n", kHidden},
      {"alice\x7f", kHidden},
      {"ali\xc2\xad" "ce", kHidden},                 // soft hyphen
      {"\xe2\x80\xae" "ecila", kHidden},             // right-to-left override
      {"alice\xe2\x81\xa6", kHidden},                // left-to-right isolate
      {"\xef\xbb\xbf" "alice", kHidden},             // byte-order mark
      {"alice\xe2\x80\xa8", kHidden},                // line separator
      {"a\xd8\x9c" "b", kHidden},                    // Arabic letter mark
      {"a\xe1\xa0\x8e" "b", kHidden},                // Mongolian vowel separator
      {"a\xe2\x81\xa3" "b", kHidden},                // invisible separator
  };
  for (const Case& c : cases) EXPECT_EQ(validate_identifier(c.text), c.problem) << c.text;
}

}  // namespace
}  // namespace verided::vrix
