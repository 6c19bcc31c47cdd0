/*
 * Pins down the exact text of floats, strings, characters, bytes, lists, optionals and durations.
 * Floats have four forms that differ mainly in when they switch to an exponent and whether a whole
 * number keeps its ".0", so one table runs each sample through the forms side by side. A separate
 * test reads the JSON form back to show that no precision is lost. The remaining tests compare
 * escapes and units with literal texts.
 */
#include "core/text_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/float_specials.hpp"

namespace tf = verided::core::text_forms;

namespace {

using verided::testing::kInf;
using verided::testing::kNaN;

// One double and its expected spellings. A null `display` or `value_text` skips that check, used
// where the form without an exponent would run to hundreds of digits.
struct FloatCase {
  double x;
  const char* json;
  const char* debug;
  const char* display;
  const char* value_text;
};

TEST(TextForms, FloatForms) {
  // The rows sit around the switching points. JSON and debug turn to an exponent at 1e16, but for
  // small numbers debug does so at 1e-5 and JSON only at 1e-6. The value text never uses an
  // exponent here, keeps ".0" up to 2^63 and drops it at 1e19, and it alone spells out "Infinity".
  const FloatCase cases[] = {
      {3.0, "3.0", "3.0", "3", "3.0"},
      {0.1, "0.1", "0.1", "0.1", "0.1"},
      {2.5, "2.5", "2.5", "2.5", "2.5"},
      {0.0, "0.0", "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0.0", "-0", "-0.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000",
       "1000000000000000.0"},
      {1e16, "1e16", "1e16", "10000000000000000", "10000000000000000.0"},
      {1e18, "1e18", "1e18", "1000000000000000000", "1000000000000000000.0"},
      {1e19, "1e19", "1e19", "10000000000000000000", "10000000000000000000"},
      {1e20, "1e20", "1e20", "100000000000000000000", "100000000000000000000"},
      {-9223372036854775808.0, "-9.223372036854776e18", "-9.223372036854776e18",
       "-9223372036854776000", "-9223372036854775808.0"},
      // 2^63 saturates to INT64_MAX, which converts back to 2^63: still one decimal.
      {9223372036854775808.0, "9.223372036854776e18", "9.223372036854776e18",
       "9223372036854776000", "9223372036854775808.0"},
      {0.0001, "0.0001", "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5", "0.00001", "0.00001"},
      {1e-6, "1e-6", "1e-6", "0.000001", "0.000001"},
      {1e-7, "1e-7", "1e-7", "0.0000001", "0.0000001"},
      {1.5e-7, "1.5e-7", "1.5e-7", "0.00000015", "0.00000015"},
      {1.234e33, "1.234e33", "1.234e33", "1234000000000000000000000000000000",
       "1234000000000000000000000000000000"},
      {123.456, "123.456", "123.456", "123.456", "123.456"},
      {-1.5, "-1.5", "-1.5", "-1.5", "-1.5"},
      {5e-324, "5e-324", "5e-324", nullptr, nullptr},
      {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e308", nullptr,
       nullptr},
      {kNaN, "NaN", "NaN", "NaN", "NaN"},
      {kInf, "inf", "inf", "inf", "Infinity"},
      {-kInf, "-inf", "-inf", "-inf", "-Infinity"},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(tf::float_json(c.x), c.json);
    EXPECT_EQ(tf::float_debug(c.x), c.debug);
    if (c.display) {
      EXPECT_EQ(tf::float_display(c.x), c.display);
    }
    if (c.value_text) {
      EXPECT_EQ(tf::float_value_text(c.x), c.value_text);
    }
  }
}

TEST(TextForms, ShortestDigitsRoundTrip) {
  // Every JSON form reads back to the same double.
  const double samples[] = {0.3, 2.0 / 3.0, 1e-300, 123456789.123456789, 4.35, 9007199254740993.0,
                            1.0000000000000002, 6.02214076e23};
  for (double x : samples) {
    const std::string s = tf::float_json(x);
    // Exact equality is intended: too few digits would read back as a neighbouring double.
    EXPECT_EQ(std::stod(s), x) << s;
  }
}

TEST(TextForms, StringDebug) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"it's", R"("it's")"},
      {std::string("\n\r\t\\\0", 5), R"("\n\r\t\\\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"a\u00a0b", R"("a\u{a0}b")"},        // non-ASCII space
      {"\u200b", R"("\u{200b}")"},          // format character
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"\ue000", R"("\u{e000}")"},          // private use
      {"\u0378", R"("\u{378}")"},           // unassigned
      {"\u0301a", R"("\u{301}a")"},         // combining marks are escaped at the start
      {"a\u0301", R"("a\u{301}")"},         // ... and after a base character
      {"\xff", R"("\xff")"},                // not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tf::string_debug(in), out);
  EXPECT_EQ(tf::char_debug(U'x'), "'x'");
  // Only the quote that delimits the form is escaped: ' here and " in strings, each left bare in
  // the other.
  EXPECT_EQ(tf::char_debug(U'\''), R"('\'')");
  EXPECT_EQ(tf::char_debug(U'"'), R"('"')");
  EXPECT_EQ(tf::char_debug(U'\u0301'), R"('\u{301}')");
}

TEST(TextForms, BytesListsOptionals) {
  EXPECT_EQ(tf::bytes_debug(std::string_view("a\n\r\t\0\xff\"\\'~\x7f", 11)),
            R"(b"a\n\r\t\0\xff\"\\'~\x7f")");
  EXPECT_EQ(tf::bytes_debug(std::string_view()), R"(b"")");
  EXPECT_EQ(tf::string_list_debug(std::vector<std::string>{"a", "b\"c"}), R"(["a", "b\"c"])");
  EXPECT_EQ(tf::string_list_debug(std::vector<std::string>{}), "[]");
  // The argument is already formatted text; it is wrapped without being quoted again.
  EXPECT_EQ(tf::some_debug(tf::string_debug("x")), R"(Some("x"))");
  EXPECT_EQ(tf::kNoneDebug, "None");
}

TEST(TextForms, DurationDebug) {
  // The unit is the largest one with a non-zero whole part, and trailing zeros are cut: 100500000
  // ns gives "100.5ms". Nanoseconds of a second or more carry over, so 0 s and 1999999999 ns gives
  // "1.999999999s".
  const std::tuple<std::uint64_t, std::uint32_t, const char*> cases[] = {
      {1, 500'000'000, "1.5s"},   {0, 250'000'000, "250ms"}, {0, 10'000, "10\u00b5s"},
      {0, 0, "0ns"},              {1, 1, "1.000000001s"},     {0, 100'500'000, "100.5ms"},
      {0, 999, "999ns"},          {0, 1'500, "1.5\u00b5s"},   {60, 0, "60s"},
      {0, 1'000'000, "1ms"},      {0, 1'999'999'999, "1.999999999s"},
  };
  for (const auto& [s, ns, out] : cases) EXPECT_EQ(tf::duration_debug(s, ns), out);
  EXPECT_EQ(tf::duration_debug(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(tf::duration_debug(std::chrono::nanoseconds(-5)), "-5ns");
}

}  // namespace
