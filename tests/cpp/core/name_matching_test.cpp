#include "core/name_matching.hpp"
#include "core/setting_words.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace verided::core::name_matching {
namespace {

TEST(NameMatching, SpellingsAReaderCannotTellApartShareOneForm) {
  struct Case {
    std::string text, form;
  };
  const Case cases[] = {
      {"delete", "delete"},
      {"DeLeTe", "delete"},
      {"de\xe2\x80\x8blete", "delete"},                            // zero-width space
      {"\xe2\x81\xa0" "delete\xef\xbb\xbf", "delete"},               // word joiner, BOM
      {"del\xc2\xad" "ete", "delete"},                               // soft hyphen
      {"d\xe2\x80\x8d" "elete\xcd\x8f", "delete"},                   // zero-width joiner, grapheme joiner
      {"\xef\xbd\x84\xef\xbd\x85\xef\xbd\x8c\xef\xbd\x85\xef\xbd\x94\xef\xbd\x85", "delete"},  // fullwidth
      {"\xef\xbc\xa4\xef\xbc\xa5LETE", "delete"},                    // fullwidth capitals
      {"\xe2\x84\xaa" "ill", "kill"},                                // Kelvin sign
      {"\xef\xac\x81le", "file"},                                    // fi ligature
      {"STRA\xc3\x9f" "E", "strasse"},                               // full folding
      {"caf\x65\xcc\x81", "caf\xc3\xa9"},                            // composed
      {"tool_call:search", "tool_call:search"},
      {std::string("a\xff" "B", 3), std::string("a\xff" "b", 3)},   // ill-formed bytes pass through
  };
  for (const Case& c : cases) EXPECT_EQ(comparison_form(c.text), c.form) << c.text;
  // A letter of another script stays what it is.
  EXPECT_NE(comparison_form("d\xd0\xb5lete"), "delete");
}

TEST(NameMatching, ANameThatBorrowsLettersFromASecondScriptMixesScripts) {
  struct Case {
    std::string text;
    bool mixed;
  };
  const Case cases[] = {
      {"delete", false},
      {"llm_call:gpt-4o 2024/01", false},
      {"d\xd0\xb5lete", true},                                 // Cyrillic e among Latin
      {"llm_call:gpt-4\xce\xbf", true},                        // Greek omicron
      {"\xd0\xbf\xd0\xbe\xd0\xb8\xd1\x81\xd0\xba", false},     // all Cyrillic
      {"\xd0\xbf\xd0\xbe\xce\xb9\xd1\x81\xd0\xba", true},      // Cyrillic with a Greek iota
      {"tool_call:\xd0\xbf\xd0\xbe\xd0\xb8\xd1\x81\xd0\xba", true},  // Latin and Cyrillic
      {"tool_call:\xe6\xa4\x9c\xe7\xb4\xa2\xe3\x81\x99\xe3\x82\x8b", false},  // Latin, Han, Hiragana
      {"tool_call:\xed\x95\x9c\xea\xb8\x80\xe6\xbc\xa2", false},              // Latin, Hangul, Han
      {"tool_call:\xd8\xa8\xd8\xad\xd8\xab", false},           // Latin and Arabic
      {"\xd8\xa8\xd8\xad\xd8\xab\xd7\xa9", true},              // Arabic and Hebrew
      {"caf\x65\xcc\x81", false},                              // a combining mark takes no part
  };
  for (const Case& c : cases) EXPECT_EQ(mixes_scripts(c.text), c.mixed) << c.text;
}

TEST(NameMatching, ANameWrittenInLookAlikeLettersSharesTheSkeletonOfTheNameItPassesFor) {
  struct Case {
    std::string a, b;
    bool alike;
  };
  const Case cases[] = {
      {"\u0435\u0445\u0435\u0441", "exec", true},               // all Cyrillic
      {"\u0440\u0430\u0443", "pay", true},                       // all Cyrillic
      {"\u0415\u0425\u0415\u0421", "exec", true},               // Cyrillic capitals
      {"EMERG\u0415NCY_BYPASS", "emergency_bypass", true},     // capitals with a Cyrillic E
      {"d\u0435lete", "delete", true},                         // one Cyrillic letter
      {"\U0001d41e\U0001d431\U0001d41e\U0001d41c", "exec", true},  // mathematical bold
      {"\uff45\uff58\u200b\uff45\uff43", "exec", true},        // fullwidth with a zero-width space
      {"c0py", "copy", true},                                   // digit zero for o
      {"EXEC", "exec", true},
      // Ordinary names stay apart.
      {"read", "ready", false},
      {"pay", "play", false},
      {"exec", "execute", false},
      {"clear", "dear", false},
      {"delete", "deletes", false},
      {"tool_call:search", "tool_call:research", false},
      {"\u0434\u0430\u043d\u043d\u044b\u0435", "data", false},  // a Cyrillic word of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_alike(reading_forms(c.a), reading_forms(c.b)), c.alike) << c.a << " / " << c.b;
  }
  // The ASCII shortcut gives what the full path gives.
  for (const std::string text : {"emergency_bypass", "GET /Admin", "c0py|%\"x", "Tool_1"}) {
    EXPECT_EQ(skeleton_form(text), skeleton_form(text + "\u200b")) << text;
  }
  EXPECT_EQ(skeleton_form(std::string("\u0435\xff", 3)), std::string("e\xff", 2));  // ill-formed bytes pass through
  EXPECT_EQ(reading_forms("deIete").written_skeleton, reading_forms("delete\u200b").written_skeleton);
  const std::vector<std::string> list{"exec", "pay"};
  EXPECT_TRUE(listed_as_read(list, "\u0440\u0430\u0443"));
  EXPECT_FALSE(listed_as_read(list, "payment"));
  EXPECT_FALSE(listed_as_read({}, "exec"));
}

TEST(NameMatching, ANameMeetsAListWithoutWhatSurroundsItUnseen) {
  struct Case {
    std::string text, form;
  };
  const Case cases[] = {
      {"delete ", "delete"},
      {" delete", "delete"},
      {"\tdelete", "delete"},
      {"delete\u00a0", "delete"},                 // NBSP
      {"\u3000delete\u3000", "delete"},           // ideographic space
      {"exec\n", "exec"},
      {"exec\r\n", "exec"},
      {"\u200b exec \u2066", "exec"},              // zero-width and bidi beside the spaces
      {std::string("de\0lete", 7), "delete"},     // a NUL
      {"de\x1blete\x7f", "delete"},               // an escape, a delete
      {"DROP\tTABLE", "drop table"},               // white space inside is one space
      {"DROP \u00a0\n TABLE", "drop table"},
      {"delete now", "delete now"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_form(c.text), c.form) << c.text;
  for (const Case& c : cases) EXPECT_EQ(reading_forms(c.text).folded, c.form) << c.text;
}

TEST(NameMatching, ACapitalIIsTakenForTheSmallLItIsDrawnLike) {
  struct Case {
    std::string a, b;
    bool alike;
  };
  const Case cases[] = {
      {"deIete", "delete", true},
      {"cIearance_change", "clearance_change", true},
      {"\uff44\uff45\uff29\uff45\uff54\uff45", "delete", true},  // fullwidth, with a fullwidth capital I
      {"DeIete", "delete", true},
      {"emaiI", "email", true},
      {"EMAII", "email", false},   // in capitals a capital I stands for an I, not for an L
      {"iIIegal", "illegal", true},
      {"WRITE", "write", true},          // capitals that are no look-alike still fold
      {"EMAIL", "email", true},
      // The written form takes no name apart that the folded one joins, nor joins ordinary ones.
      {"Read", "ready", false},
      {"Delete", "deletes", false},
      {"Pay", "play", false},
      // The Cyrillic palochka, small or capital, is a stroke drawn like l; the small one still
      // passes for the i the confusable data takes it for.
      {"de\u04cfete", "delete", true},
      {"de\u04c0ete", "delete", true},
      {"\u04cfnsert", "insert", true},
      {"emai\u04cf", "email", true},
      // Other strokes drawn like l or I: Cyrillic and Greek capitals, the click and divides signs.
      {"de\u0406ete", "delete", true},
      {"de\u0399ete", "delete", true},
      {"de\u01c0ete", "delete", true},
      {"de\u2223ete", "delete", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_alike(reading_forms(c.a), reading_forms(c.b)), c.alike) << c.a << " / " << c.b;
    EXPECT_EQ(read_alike(reading_forms(c.b), reading_forms(c.a)), c.alike) << c.b << " / " << c.a;
  }
  const std::vector<std::string> list{"delete"};
  EXPECT_TRUE(listed_as_read(list, "deIete"));
  EXPECT_TRUE(listed_as_read(list, "de1ete"));
}

TEST(NameMatching, ACallerSettlesTheFoldedFormAndTheWrittenSkeletonAlike) {
  const auto settle = [](std::string_view folded) {
    std::string s(folded);
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  };
  const ReadingForms forms = reading_forms("GET \\AdmIn ", +settle);
  EXPECT_EQ(forms.folded, "get /admin");
  EXPECT_EQ(forms.written_skeleton, "get /adrnln");
  EXPECT_TRUE(read_alike(forms, reading_forms("get /admln", +settle)));
  const std::set<std::string, std::less<>> names{"pay", "transfer"};
  const auto name_of = [](const std::string& n) -> std::string_view { return n; };
  const auto* found = first_read_alike(names, "TR\u0410NSFER", name_of);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, "transfer");
  EXPECT_EQ(first_read_alike(names, "transfers", name_of), nullptr);
}

}  // namespace
// A setting word is read as a name: white space around it is no part of it, while a control
// inside it makes it no known word (an escape sequence would leave residue no word meets).
TEST(SettingWords, AControlInsideAWordMakesItNoKnownWord) {
  constexpr std::string_view kWords[] = {"exact", "folded"};
  EXPECT_EQ(setting_words::find(" EXACT\n", kWords), 0u);
  EXPECT_EQ(setting_words::find("fo\u200blded", kWords), 1u);
  EXPECT_EQ(setting_words::find("ex\x1b[0mact", kWords), std::nullopt);
  EXPECT_EQ(setting_words::find(std::string("ex\0act", 6), kWords), std::nullopt);
  EXPECT_EQ(setting_words::find("ex\x7f" "act", kWords), std::nullopt);
}

// The separators people write between the parts of a word are one; a near miss is suggested,
// while a word that is no known one stays unknown.
TEST(SettingWords, SeparatorsBetweenPartsAreOneAndANearMissIsSuggested) {
  constexpr std::string_view kWords[] = {"fail_fast", "continue", "subscribe"};
  EXPECT_EQ(setting_words::find("fail-fast", kWords), 0u);
  EXPECT_EQ(setting_words::find("Fail Fast", kWords), 0u);
  EXPECT_EQ(setting_words::find("FAIL__FAST", kWords), 0u);
  EXPECT_EQ(setting_words::find("failfast", kWords), 0u);
  // Parts written together or apart spell a word only while they spell one.
  constexpr std::string_view kTwins[] = {"x_read", "xr_ead", "sha256", "email"};
  EXPECT_EQ(setting_words::find("XREAD", kTwins), std::nullopt);
  EXPECT_EQ(setting_words::find("x-read", kTwins), 0u);
  EXPECT_EQ(setting_words::find("SHA-256", kTwins), 2u);
  EXPECT_EQ(setting_words::find("E-Mail", kTwins), 3u);
  EXPECT_EQ(setting_words::find("", kWords), std::nullopt);
  EXPECT_EQ(setting_words::find(" - ", kWords), std::nullopt);
  EXPECT_EQ(setting_words::find("subscibe", kWords), std::nullopt);
  EXPECT_EQ(setting_words::nearest("subscibe", kWords), "subscribe");
  EXPECT_EQ(setting_words::nearest("xack", kWords), std::nullopt);
  EXPECT_EQ(setting_words::unknown_word_message("mode", "subscibe", "a mode", kWords),
            "mode is \"subscibe\", which is not a mode; the known values are \"fail_fast\", \"continue\", "
            "\"subscribe\" (did you mean \"subscribe\"?)");
}

}  // namespace verided::core::name_matching
