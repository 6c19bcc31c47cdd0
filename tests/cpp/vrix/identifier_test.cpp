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
  // \u escapes are written in UTF-8; each takes exactly four hex digits.
  const Case cases[] = {
      {"alice", std::nullopt},
      {"  Bob Smith  ", std::nullopt},  // blanks are neither letters nor hidden characters
      {"7", std::nullopt},
      {"\u00e9milie", std::nullopt},   // e with an acute accent
      {"\u5f20\u4f1f", std::nullopt},  // Han letters
      {"\u0663", std::nullopt},        // Arabic-Indic digit three
      {"\u2162", std::nullopt},        // Roman numeral three, a letter number
      {"", kNobody},
      {"   \t ", kNobody},
      {"-._!?", kNobody},
      {"\u200b\u200b", kNobody},  // only zero-width spaces: nobody comes first
      {"al\u200bice", kHidden},   // zero-width space inside a name
      {"alice\n", kHidden},
      {"alice\x7f", kHidden},
      {"ali\u00adce", kHidden},  // soft hyphen
      {"\u202eecila", kHidden},  // right-to-left override
      {"alice\u2066", kHidden},  // left-to-right isolate
      {"\ufeffalice", kHidden},  // byte-order mark
      {"alice\u2028", kHidden},  // line separator
      {"a\u061cb", kHidden},     // Arabic letter mark
      {"a\u180eb", kHidden},     // Mongolian vowel separator
      {"a\u2063b", kHidden},     // invisible separator
  };
  for (const Case& c : cases) EXPECT_EQ(validate_identifier(c.text), c.problem) << c.text;
}

}  // namespace
}  // namespace verided::vrix
