// The one-pass access-log scanner against the regex engine running the same pattern: on
// every line whose examined prefix is ASCII both must agree on whether it matches and on
// all eight groups. Lines are real ones, hand-made edge cases and many random mutations of
// a valid line (which land near the pattern's boundaries far more often than random text
// would), some with characters beyond ASCII: Unicode spaces and digits, which the
// pattern's classes take in and the scanner must leave to the regex engine.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nodes/monitoring/access_log_scan.hpp"
#include "regex/regex.hpp"

namespace verided::nodes::monitoring {
namespace {

std::optional<AccessLogGroups> by_regex(const regex::Regex& pattern, std::string_view line) {
  auto found = pattern.find(line);
  EXPECT_TRUE(found) << line;
  if (!found || !*found) return std::nullopt;
  AccessLogGroups groups;
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = (*found)->group(line, i + 1);
  return groups;
}

// Whether the scanner decided the line; when it did, its verdict must be the regex's.
bool expect_same(const regex::Regex& pattern, const std::string& line) {
  std::size_t examined = 0;
  const auto scanned = scan_access_log(line, examined);
  EXPECT_LE(examined, line.size());
  if (!is_ascii(std::string_view(line).substr(0, examined))) return false;
  const auto matched = by_regex(pattern, line);
  EXPECT_EQ(scanned.has_value(), matched.has_value()) << '[' << line << ']';
  if (scanned && matched) {
    for (std::size_t i = 0; i < scanned->size(); ++i) EXPECT_EQ((*scanned)[i], (*matched)[i]) << i << " [" << line << ']';
  }
  return true;
}

TEST(AccessLogScan, AgreesWithTheRegexOnEdgeCases) {
  auto pattern = regex::Regex::compile(kAccessLogPattern);
  ASSERT_TRUE(pattern);
  const char* cases[] = {
      R"(203.0.113.7 - alice [10/Oct/2000:13:55:36 -0700] "GET /missing HTTP/1.1" 404 153 "-" "curl/8.0")",
      R"(10.0.0.1 - - [11/Oct/2000:08:01:02 +0000] "POST /api HTTP/2.0" 503 -)",
      R"(::1 - - [x] "GET / HTTP/1.0" 200 0)",
      R"(a b c [d] "e f g"" 1 2)",          // a quote inside the last request part
      R"(a b c [d] "e f g"x" 1 2)",         // a quote followed by more of the run
      R"(a b c [d] "e f """ 1 2)",
      R"(a b c [d] "e f " 1 2)",            // the third request part is empty
      R"(a b c [d] "e f g"	1 2)",          // a tab where the blank should be
      "a b c [d\n] \"e f g\" 1 2",          // a line feed inside the brackets
      R"(a b c [] "e f g" 1 2)",
      R"(a b c [d]] "e f g" 1 2)",
      R"(a b c [[d] "e f g" 1 2)",
      R"(a b c [d] "e f g" 1 -5)",
      R"(a b c [d] "e f g" 1 x)",
      R"(a b c [d] "e f g" 1x 2)",
      R"(a b c [d] "e f g" 1 2345abc)",
      R"(a b c [d] "e f g" 1  2)",
      R"( a b c [d] "e f g" 1 2)",
      R"(a  b c [d] "e f g" 1 2)",
      "a\vb c [d] \"e f g\" 1 2",
      R"(a b c [d] "e f g" 1 )",
      R"(a b c [d] "e f g" 1)",
      "",
      "-",
      // Beyond ASCII only past the examined bytes: the scanner decides.
      R"(a b c [d] "e f g" 1 2 "é" "ü")",
      R"(a b c [d] "e f g" 1 - é)",
      "a b c [d] \"e f g\" x\u00a0",
  };
  for (const char* line : cases) EXPECT_TRUE(expect_same(*pattern, line)) << line;
  // A Unicode space, or a Unicode digit right after the last group, is left to the regex.
  for (const char* line : {"a\u00a0b c [d] \"e f g\" 1 2", R"(a b c [d] "e f g" 1 2٣)", "a b c [d] \"e f\u2003g\" 1 2"}) {
    std::size_t examined = 0;
    scan_access_log(line, examined);
    EXPECT_FALSE(is_ascii(std::string_view(line).substr(0, examined))) << line;
  }
}

TEST(AccessLogScan, AgreesWithTheRegexOnMutatedLines) {
  auto pattern = regex::Regex::compile(kAccessLogPattern);
  ASSERT_TRUE(pattern);
  const std::string valid = R"(10.1.2.3 - bob [10/Oct/2023:13:55:36 +0000] "GET /a/b?c=1 HTTP/1.1" 200 512 "r" "ua")";
  // Single bytes, and whole characters beyond ASCII (inserted only, so none is cut apart):
  // a no-break space and an em space (\s), an Arabic-Indic digit (\d), a plain letter.
  const std::string alphabet = " \t\n\v\"[]-0123456789aZ/:?";
  const std::vector<std::string> wide = {"\u00a0", "\u2003", "\u0663", "\u00e9"};
  std::mt19937 rng(20261218);
  int decided = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string line = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !line.empty(); ++e) {
      const std::size_t at = rng() % line.size();
      const char c = alphabet[rng() % alphabet.size()];
      if (static_cast<unsigned char>(line[at]) >= 0x80) continue;  // never cut a wide character apart
      switch (rng() % 4) {
        case 0: line[at] = c; break;
        case 1: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 2: line.insert(at, wide[rng() % wide.size()]); break;
        default: line.erase(at, 1); break;
      }
    }
    decided += expect_same(*pattern, line) ? 1 : 0;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(decided, 25000);  // most mutated lines stay for the scanner to decide
}

TEST(AccessLogScan, AsciiTest) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("plain text of more than eight bytes \x7f"));
  EXPECT_FALSE(is_ascii("caf\xc3\xa9"));
  EXPECT_FALSE(is_ascii("exactly eight\x80"));
}

}  // namespace
}  // namespace verided::nodes::monitoring
