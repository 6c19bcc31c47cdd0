/*
 * Runs short documents through text analyzers and compares the exact terms, in order, that come
 * out. The checks are table rows: a configuration goes through the build step, the resulting
 * analyzer cuts the document into terms, and the row's name or pattern marks a mismatch. Later
 * tests swap in other token patterns, then hand bad settings to both the validation and the build.
 * Those two must fail with the same message and report a bad n-gram range ahead of a bad pattern.
 */
#include "ml/text/analyzer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ml/text/stop_words.hpp"

namespace verided::ml::text {
namespace {

using Terms = std::vector<std::string>;

// ASSERT macros return without a value, so they cannot be used in a function that returns terms. A
// failed EXPECT only records the failure and execution goes on to the dereference, so pass a
// configuration that builds.
Terms analyze(AnalyzerConfig config, const std::string& document) {
  auto analyzer = Analyzer::build(std::move(config));
  EXPECT_TRUE(analyzer.has_value()) << analyzer.error().message();
  auto terms = analyzer->analyze(document);
  EXPECT_TRUE(terms.has_value());
  return *terms;
}

AnalyzerConfig config(std::int64_t min_n, std::int64_t max_n,
                      AnalyzerKind kind = AnalyzerKind::Word, bool lowercase = true) {
  AnalyzerConfig c;
  c.min_n = min_n;
  c.max_n = max_n;
  c.kind = kind;
  c.lowercase = lowercase;
  return c;
}

TEST(Analyzer, TermsInOrder) {
  // Stop words go before bigrams form: "cat and the dog" shrinks to cat, dog, which then become
  // neighbours and give "cat dog".
  AnalyzerConfig english = config(2, 2);
  english.stop_words = english_stop_words();
  // With lower-casing off, "The" does not match the case-sensitive entry "the" and stays in the
  // result.
  AnalyzerConfig english_cased = config(1, 1, AnalyzerKind::Word, false);
  english_cased.stop_words = english_stop_words();
  struct Case {
    const char* name;
    AnalyzerConfig config;
    std::string document;
    Terms expected;
  };
  // The default pattern needs two word characters in a row, so "x-ray" yields only "ray". Terms
  // come grouped by n, the smallest first. The char_wb rows pad each token with a space on both
  // sides: " ab " gives " ab" and "ab " for n = 3, and no term spans two tokens.
  const std::vector<Case> cases = {
      {"empty", config(1, 1), "", {}},
      {"one-letter words", config(1, 1), "a b c", {}},
      {"lower-cased", config(1, 1), "The cat sat", {"the", "cat", "sat"}},
      {"kept case", config(1, 1, AnalyzerKind::Word, false), "The cat sat", {"The", "cat", "sat"}},
      {"uni and bigrams",
       config(1, 2),
       "red green blue",
       {"red", "green", "blue", "red green", "green blue"}},
      {"n above token count", config(3, 3), "two tokens", {}},
      {"stop words before n-grams", english, "cat and the dog", {"cat dog"}},
      {"stop words after case", english_cased, "The cat", {"The", "cat"}},
      {"punctuation splits, underscore joins",
       config(1, 1),
       "it's snake_case, x-ray 42",
       {"it", "snake_case", "ray", "42"}},
      // Unicode letters and marks are word characters; the lower-casing is the full
      // mapping (final sigma, a length change for the dotted capital I).
      {"unicode",
       config(1, 1),
       "ΟΔΟΣ Ünïcode e\u0301t\u00e9 \u0130x",
       {"\u03bf\u03b4\u03bf\u03c2", "ünïcode", "e\u0301t\u00e9", "i\u0307x"}},
      {"char", config(2, 2, AnalyzerKind::Char), "ab c", {"ab", "b ", " c"}},
      {"char multibyte", config(2, 2, AnalyzerKind::Char), "é日x", {"é日", "日x"}},
      {"char_wb", config(2, 2, AnalyzerKind::CharWb), "ab", {" a", "ab", "b "}},
      {"char_wb 1..2",
       config(1, 2, AnalyzerKind::CharWb),
       "ab",
       {" ", "a", "b", " ", " a", "ab", "b "}},
      {"char_wb per token",
       config(3, 3, AnalyzerKind::CharWb),
       "ab cd!",
       {" ab", "ab ", " cd", "cd "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analyze(c.config, c.document), c.expected) << c.name;
  }
}

TEST(Analyzer, CustomPatterns) {
  struct Case {
    const char* pattern;
    std::string document;
    Terms expected;
  };
  const std::vector<Case> cases = {
      {"(?u)\\b\\w+\\b", "a bc d", {"a", "bc", "d"}},
      {"[0-9]+", "x12y345", {"12", "345"}},
      // An empty match moves on by one whole character, so none lands inside "é".
      {"x*", "éx", {"", "x", ""}},
  };
  for (const Case& c : cases) {
    AnalyzerConfig cfg;
    cfg.token_pattern = c.pattern;
    EXPECT_EQ(analyze(cfg, c.document), c.expected) << c.pattern;
  }
}

TEST(Analyzer, ValidationOrderAndTexts) {
  struct Case {
    std::int64_t min_n, max_n;
    const char* pattern;
    AnalyzerKind kind;
    const char* expected;
  };
  // The pattern "(" is an invalid regex, so the first three rows show that the range is checked
  // first. The last row has a valid range and shows that the pattern is checked even for character
  // n-grams.
  const std::vector<Case> cases = {
      {0, 1, "(", AnalyzerKind::Word, "invalid parameter `ngram_range`: min_n must be >= 1, got 0"},
      {-2, 1, "(", AnalyzerKind::Word,
       "invalid parameter `ngram_range`: min_n must be >= 1, got -2"},
      {3, 2, "(", AnalyzerKind::Word,
       "invalid parameter `ngram_range`: min_n (3) must be <= max_n (2)"},
      {1, -1, kDefaultTokenPattern, AnalyzerKind::Word,
       "invalid parameter `ngram_range`: min_n (1) must be <= max_n (-1)"},
      {1, 1, "(", AnalyzerKind::Char, nullptr},
  };
  for (const Case& c : cases) {
    AnalyzerConfig cfg = config(c.min_n, c.max_n, c.kind);
    cfg.token_pattern = c.pattern;
    auto checked = Analyzer::validate(cfg);
    auto built = Analyzer::build(cfg);
    ASSERT_FALSE(checked.has_value());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), checked.error().message());
    // A null expected text means only the prefix is compared, as the rest of the reason describes
    // the regex error itself.
    if (c.expected) {
      EXPECT_EQ(built.error().message(), c.expected);
    } else {
      const auto* invalid = std::get_if<core::MlError::InvalidParameter>(&built.error().detail);
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->name, "token_pattern");
      EXPECT_EQ(invalid->reason.rfind("invalid regex: ", 0), 0u) << invalid->reason;
    }
  }
}

}  // namespace
}  // namespace verided::ml::text
