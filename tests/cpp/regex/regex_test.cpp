#include "regex/regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "regex/translate.hpp"

namespace rx = verided::regex;

namespace {

rx::Regex compile(std::string_view pattern, rx::Options options = {}) {
  auto re = rx::Regex::compile(pattern, options);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().to_string());
  return std::move(*re);
}

// The first match of `pattern` in `text`, or "<none>".
std::string first(std::string_view pattern, std::string_view text, rx::Options options = {}) {
  auto re = compile(pattern, options);
  auto m = re.find(text);
  EXPECT_TRUE(m.has_value());
  if (!*m) return "<none>";
  return std::string((*m)->group(text, 0));
}

std::string replace(std::string_view pattern, std::string_view text, std::string_view tmpl) {
  auto re = compile(pattern);
  auto out = re.replace_all(text, rx::Template::parse(tmpl));
  EXPECT_TRUE(out.has_value());
  return *out ? **out : "<unchanged>";
}

}  // namespace

TEST(RegexClasses, PerlClassesHaveTheirUnicodeMeaning) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* match;
  };
  const Case cases[] = {
      // \s is White_Space: vertical tab, NEL, no-break space, line separator, ideographic space.
      {R"(a\sb)", "a\vb", "a\vb"},
      {R"(a\sb)", "a\u0085b", "a\u0085b"},
      {R"(a\sb)", "a\u00a0b", "a\u00a0b"},
      {R"(a\sb)", "a\u2028b", "a\u2028b"},
      {R"(a\s+b)", "a \u3000\tb", "a \u3000\tb"},
      {R"(\S+)", "\u3000x\u00e9y\u00a0", "x\u00e9y"},
      {R"(\s)", "a\u200bb", "<none>"},  // zero width space is not white space
      // \w: letters of any script, marks, decimal digits, connector punctuation.
      {R"(\w+)", "-caf\u00e9_\u65e5\u672c\u0663-", "caf\u00e9_\u65e5\u672c\u0663"},
      {R"(\w+)", " e\u0301\u24b6 ", "e\u0301\u24b6"},  // combining acute, circled A
      {R"(\W+)", "ab\u00bf\u2014cd", "\u00bf\u2014"},
      // \d: every decimal digit, not other numbers.
      {R"(\d+)", "x\u0663\u0664\uff15y", "\u0663\u0664\uff15"},
      {R"(\d)", "\u00b2\u2167", "<none>"},  // superscript two, roman numeral eight
      {R"(\D+)", "12ab\u0663", "ab"},
      // Inside classes, positive and negated forms.
      {R"([\s,]+)", "x,\u00a0, y", ",\u00a0, "},
      {R"([^\s"]+)", "\u3000abc\"", "abc"},
      {R"([\S]+)", "\u2028ab\u2028", "ab"},
      {R"([\W\d]+)", "ab-\u0663!cd", "-\u0663!"},
      {R"([^\w]+)", "ab..cd", ".."},
      // Escapes that are not classes stay as they are.
      {R"(\Q\s\E)", "a\\sb", "\\s"},
      {R"([\]\s]+)", "a] ]b", "] ]"},
      {R"([[:digit:]\s]+)", "a1 2b", "1 2"},
      {R"(\x{e9}\pL)", "\u00e9a", "\u00e9a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(first(c.pattern, c.text), c.match);
  }
}

TEST(RegexClasses, TranslationWritesExplicitClassesForRe2AndPropertiesForIcu) {
  using rx::detail::Dialect;
  const std::string space = rx::detail::space_class_items(false);
  EXPECT_EQ(space.substr(0, 20), R"(\x{9}-\x{D}\x{20}\x{)");
  EXPECT_NE(space.find(R"(\x{85})"), std::string::npos);
  EXPECT_NE(space.find(R"(\x{3000})"), std::string::npos);
  // Complements leave out the surrogates, which UTF-8 cannot hold.
  EXPECT_NE(rx::detail::space_class_items(true).find(R"(\x{2030}-\x{205E})"), std::string::npos);
  EXPECT_NE(rx::detail::digit_class_items(true).find(R"(\x{D7FF})"), std::string::npos);
  EXPECT_EQ(rx::detail::digit_class_items(true).find(R"(\x{D800})"), std::string::npos);

  auto re2 = rx::detail::translate(R"(x\s[^\s]\Q\s\E\\s)", Dialect::Re2);
  EXPECT_EQ(re2.pattern, "x[" + space + "][^" + space + R"(]\Q\s\E\\s)");
  EXPECT_FALSE(re2.uses_word_boundary);

  auto icu = rx::detail::translate(R"(\bA\S[\s,]\w\d)", Dialect::Icu);
  EXPECT_EQ(icu.pattern, R"(\bA\P{White_Space}[\p{White_Space},]\w\d)");
  EXPECT_TRUE(icu.uses_word_boundary);
  // \b inside a class is a backspace, not a boundary.
  EXPECT_FALSE(rx::detail::translate(R"([\b]x)", Dialect::Re2).uses_word_boundary);
}

TEST(RegexBoundary, WordBoundaryIsUnicodeAndRunsOnTheBoundedEngine) {
  auto re = compile(R"(\bCN=\w+)");
  EXPECT_TRUE(re.is_backtracking());
  EXPECT_FALSE(compile(R"(CN=\w+)").is_backtracking());

  EXPECT_EQ(first(R"(\bCN=\w+)", "x CN=svc"), "CN=svc");
  EXPECT_EQ(first(R"(\bCN=\w+)", "\u00e9CN=svc"), "<none>");   // é is a word character
  EXPECT_EQ(first(R"(\bCN=\w+)", "\u3000CN=svc"), "CN=svc");    // ideographic space is not
  EXPECT_EQ(first(R"(\b\w+\b)", "\u00bf\u00e9t\u00e9?"), "\u00e9t\u00e9");
  EXPECT_EQ(first(R"(\Bb)", "ab b"), "b");
  EXPECT_EQ(first(R"(\bx\s\w)", "x\u00a0\u00e9"), "x\u00a0\u00e9");

  // The text before the start position still counts for the boundary.
  auto m = re.find("aCN=x CN=y", 1);
  ASSERT_TRUE(m.has_value() && m->has_value());
  EXPECT_EQ((*m)->span(), (rx::Span{6, 10}));
  // Offsets are UTF-8 byte offsets also on ICU.
  auto m2 = re.find("\u65e5\u672c CN=\u00e9\u00e9");
  ASSERT_TRUE(m2.has_value() && m2->has_value());
  EXPECT_EQ((*m2)->span(), (rx::Span{7, 14}));
}

TEST(RegexBoundary, BacktrackingIsCutOffByTheTimeLimit) {
  rx::Options options;
  options.backtrack_time_limit = 5;
  auto re = compile(R"(\b(a|aa)+$)", options);
  std::string text(64, 'a');
  text += '!';
  auto m = re.find(text);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), rx::MatchError::TimedOut);  // the event: how soon depends on the load

  // Without \b the same shape runs on the linear engine and simply does not match.
  auto linear = compile(R"((a|aa)+$)");
  std::string long_text(200000, 'a');
  long_text += '!';
  auto none = linear.find(long_text);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(RegexSyntax, FlagsLeftmostFirstAndRefusals) {
  EXPECT_EQ(first(R"((?is)a.b)", "xA\nBx"), "A\nB");
  EXPECT_EQ(first(R"(a.b)", "A\nB"), "<none>");
  rx::Options is;
  is.case_insensitive = true;
  is.dot_matches_new_line = true;
  EXPECT_EQ(first(R"(a.b)", "xA\nBx", is), "A\nB");
  EXPECT_EQ(first(R"(\bstra\w+)", "STRASSE", is), "STRASSE");
  // Leftmost-first, not leftmost-longest; greedy and lazy.
  EXPECT_EQ(first(R"(a|ab)", "ab"), "a");
  EXPECT_EQ(first(R"(\(.*\))", "(a) b (c)"), "(a) b (c)");
  EXPECT_EQ(first(R"(\(.*?\))", "(a) b (c)"), "(a)");

  // Patterns RE2 refuses are refused also where ICU would accept them.
  for (const char* bad : {"(", "a{2,1}", R"(\bx(?=y))", R"((a)\1)", R"(\b(?<!a)b)"}) {
    auto re = rx::Regex::compile(bad);
    ASSERT_FALSE(re.has_value()) << bad;
    EXPECT_EQ(re.error().pattern, bad);
    EXPECT_TRUE(re.error().to_string().starts_with("invalid regex pattern: "));
  }
}

TEST(RegexReplace, TemplatesAndGroups) {
  EXPECT_EQ(replace(R"((\w+)@(\w+))", "a@b, c@d", "${2}-$1"), "b-a, d-c");
  EXPECT_EQ(replace(R"((\w+)@(\w+))", "a@b", "$1x|${1}x|$$1|$|${}|$9|${99}"), "ax|ax|$1|$|${}||");
  EXPECT_EQ(replace(R"((?P<user>\w+)@(\w+))", "a@b", "${user}+$user+$2"), "a+a+b");
  EXPECT_EQ(replace(R"(\b(?P<w>\w+)\b)", "hi there", "<${w}>"), "<hi> <there>");
  EXPECT_EQ(replace(R"((a)|(b))", "ab", "[$1$2]"), "[a][b]");  // a group that took no part is empty
  EXPECT_EQ(replace(R"(z)", "abc", "x"), "<unchanged>");
  // Empty matches: one per position, none right after a match.
  EXPECT_EQ(replace(R"(a*)", "baaa", "-"), "-b-");
  EXPECT_EQ(replace(R"(x*)", "\u00e9\u00e9", "-"), "-\u00e9-\u00e9-");

  auto re = compile(R"(\d+)");
  auto all = re.find_all("a1 22 \u0663");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].span(), (rx::Span{6, 8}));

  auto custom = re.replace_all("a1 22", [](std::string_view t, const rx::Match& m, std::string& out) {
    out += std::to_string(m.group(t, 0).size());
  });
  ASSERT_TRUE(custom.has_value() && custom->has_value());
  EXPECT_EQ(**custom, "a1 2");
}

TEST(RegexThreads, OneCompiledPatternServesManyThreads) {
  auto linear = compile(R"((\w+)=(\d+))");
  auto bounded = compile(R"(\b(\w+)=(\d+))");
  std::string text;
  for (int i = 0; i < 200; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + " ";
  std::vector<std::thread> threads;
  std::vector<int> counts(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const rx::Regex& re = t % 2 == 0 ? linear : bounded;
      for (int round = 0; round < 20; ++round) {
        auto all = re.find_all(text);
        if (all && all->size() == 200) ++counts[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int c : counts) EXPECT_EQ(c, 20);
}
