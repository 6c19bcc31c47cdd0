// The node library's TOML reader: documents as values, and hostile texts, which end in a
// fault and never in a crash or undefined behaviour; and the writer, whose documents read
// back as the values written.
#include "formats/toml/toml_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace verided::formats::toml {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

std::string repeated(std::string_view piece, std::size_t times, std::string_view separator = "") {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    if (i > 0) out += separator;
    out += piece;
  }
  return out;
}

// True when the text holds a character of planes 15 or 16 (UTF-8 lead bytes F3 and F4).
bool holds_private_use_plane(std::string_view text) {
  return text.find('\xF3') != std::string_view::npos || text.find('\xF4') != std::string_view::npos;
}

TEST(TomlReader, ReadsADocumentAsAnObject) {
  auto read = read_toml(
      "title = \"x\"\n[server]\nport = 8080\nratio = 0.5\nup = true\n"
      "started = 1979-05-27T07:32:00Z\nhosts = [\"a\", \"b\"]\n[[jobs]]\nname = \"j\"\n");
  ASSERT_TRUE(read) << read.error().description;
  const Value expected(ValueMap{
      {"title", "x"},
      {"server", Value(ValueMap{{"port", 8080},
                                {"ratio", 0.5},
                                {"up", true},
                                {"started", "1979-05-27T07:32:00Z"},
                                {"hosts", Value(Array{"a", "b"})}})},
      {"jobs", Value(Array{Value(ValueMap{{"name", "j"}})})},
  });
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read_toml(""), Value(ValueMap{}));
}

// Each of these once aborted the process (an assertion of the parser's exception-free form)
// or reached undefined behaviour in its table of blanks.
TEST(TomlReader, HostileTextsEndInAFault) {
  struct Case {
    std::string text;
    std::uint64_t line;
  };
  const std::vector<Case> cases{
      {"[=", 1},
      {"[.]", 1},
      {"[[=", 1},
      {"[[[-", 1},
      {"[\n", 1},
      {"a = 1\n[.", 2},
      {"\xC3\xA9", 1},                    // U+00E9 first
      {"\xD0\xB2&", 1},                   // U+0432 first
      {"\xD2\x80\x08", 1},                // U+0480, then a control character
      {"S\xEF\xBB\xBE", 1},               // U+FEFE after a bare key
      {"a = 1\n\xE3\x80\x81", 2},         // U+3001 on a line of its own
      {"\xEF\xAC\xA6 = 1", 1},            // U+FB26
      {"\xE2\xB1\x9E", 1},                // U+2C5E
      {"a = \"\"\"\\\xC3\xA9\"\"\"", 1},  // an escape of U+00E9
      {"a = 1\xC3\xA9", 1},               // U+00E9 right after a value
      {"\xFF", 1},                        // not UTF-8
      {"a = \"\xC3\"", 1},                // a cut sequence
      {"a = \"\xED\xA0\x80\"", 1},        // a surrogate
      {std::string("a = \"\0\"", 7), 1},
      {"\"\"\" = 1", 1},
      {"a = '''", 1},
      {"a.=1", 1},
  };
  for (const auto& c : cases) {
    auto read = read_toml(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_FALSE(read.error().description.empty()) << c.text;
    EXPECT_EQ(read.error().line, c.line) << c.text << ": " << read.error().description;
  }
}

TEST(TomlReader, FaultsNameTheCharacterOfTheText) {
  auto read = read_toml("a = 1\n\xC3\xA9 = 2\n");
  ASSERT_FALSE(read);
  const std::string& description = read.error().description;
  EXPECT_NE(description.find("\xC3\xA9"), std::string::npos) << description;
  EXPECT_FALSE(holds_private_use_plane(description)) << description;
  EXPECT_EQ(read.error().line, 2u);
  EXPECT_EQ(read.error().column, 1u);
}

// The characters the parser's table of blanks misreads, in every place TOML allows them,
// next to private-use characters of the planes the reader borrows while it parses.
TEST(TomlReader, EveryCharacterReadsBackUnchanged) {
  auto read = read_toml(
      "\"\xC3\xA9t\xC3\xA9\" = \"\xD0\x96 \xEF\xBB\xBE \xE3\x80\x81\"\n"
      "ml = \"\"\"a\\\n   \xC3\xA9"
      "b\"\"\"\n"
      "lit = '\xE2\xB1\x9E'\n"
      "# \xC3\xA9 \xEF\xAC\xA6\n"
      "pua = \"\\U000F0000 \xF3\xB0\x80\x81 \\U0010FFFD\"\n"
      "[\"\xD0\x96\"]\n"
      "\"\xEF\xAC\xA6\" = 1\n");
  ASSERT_TRUE(read) << read.error().description;
  const Value expected(ValueMap{
      {"\xC3\xA9t\xC3\xA9", "\xD0\x96 \xEF\xBB\xBE \xE3\x80\x81"},
      {"ml",
       "a\xC3\xA9"
       "b"},
      {"lit", "\xE2\xB1\x9E"},
      {"pua", "\xF3\xB0\x80\x80 \xF3\xB0\x80\x81 \xF4\x8F\xBF\xBD"},
      {"\xD0\x96", Value(ValueMap{{"\xEF\xAC\xA6", 1}})},
  });
  EXPECT_EQ(*read, expected);
}

// The parser and the value built from its tree recurse once per level of nesting.
TEST(TomlReader, NestingPastTheLimitIsRefusedWhereItHappens) {
  const std::string deep_key = repeated("a", kTomlMaxNesting + 1, ".");
  const std::string limit_key = repeated("a", kTomlMaxNesting, ".");
  const std::string header = "[" + repeated("h", kTomlMaxNesting - 2, ".") + "]\n";
  const std::string headers = "[a." + repeated("h", kTomlMaxNesting - 3, ".") + "]\n[b." +
                              repeated("h", kTomlMaxNesting - 3, ".") + "]\n";
  struct Case {
    std::string text;
    bool refused;
    std::uint64_t line;
  };
  const std::vector<Case> cases{
      {limit_key + " = 1", false, 0},
      {"x = 1\n" + deep_key + " = 1", true, 2},
      {repeated("a", 200000, ".") + " = 1", true, 1},  // deep enough to exhaust any stack
      {"[" + deep_key + "]", true, 1},
      {"[[" + deep_key + "]]", true, 1},
      {headers + "k.k = 1\n", false, 0},
      {header + "k.k.k = 1\n", true, 2},
      {header + "k = {k = 1}\n", true, 2},
      {"a = " + repeated("{b.c.d.e = ", 300) + "1" + repeated("}", 300), true, 1},
      {"a = [" + repeated(deep_key, 1, "") + "]", true, 1},
      // Brackets, dots and quotes in strings and comments open nothing.
      {"s = \"" + repeated("[{", 5000) + "\"\n# " + repeated("[a.", 5000) + "\n", false, 0},
      {"m = '''" + repeated("a.", 5000) + "'''\n", false, 0},
      {"l = \"\"\"\"\"" + repeated("[", 5000) + "\"\"\"\"\"", false, 0},
      {"e = \"\\\"" + repeated("[", 5000) + "\"", false, 0},
  };
  for (const auto& c : cases) {
    auto read = read_toml(c.text);
    const std::string shown = c.text.substr(0, 60);
    if (!c.refused) {
      EXPECT_TRUE(read) << shown << ": " << read.error().description;
      continue;
    }
    ASSERT_FALSE(read) << shown;
    EXPECT_EQ(read.error().line, c.line) << shown << ": " << read.error().description;
  }
  auto refused = read_toml(deep_key + " = 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().description,
      fmt::format("tables, arrays and dotted keys nest deeper than {} levels", kTomlMaxNesting));
}

// The deepest text the reader takes is read on a thread with the smallest stack the
// runtime gives its threads.
TEST(TomlReader, TheDeepestDocumentFitsASmallThreadStack) {
  const std::string text = "[" + repeated("h", kTomlMaxNesting / 2, ".") + "]\n" +
                           repeated("k", kTomlMaxNesting / 2, ".") + " = 1\n";
  struct Job {
    const std::string* text;
    bool read = false;
  } job{&text};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  j->read = read_toml(*j->text).has_value();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.read);
}

// A quick fuzz: short texts over TOML's punctuation and the troublesome characters.
TEST(TomlReader, ShortRandomTextsAllGiveAnAnswer) {
  const std::vector<std::string> pieces{
      "[",
      "]",
      "{",
      "}",
      "=",
      ".",
      ",",
      "\"",
      "'",
      "#",
      "\\",
      "\n",
      " ",
      "a",
      "1",
      "-",
      "u",
      "\xC3\xA9",
      "\xEF\xBB\xBE",
      "\xE3\x80\x81",
      "\xE2\xB1\x9E",
      "\xFF",
      "\xC3",
      "\xF3\xB0\x80\x80",
      "\xEF\xBB\xBF",
      "\x01",
      "\r",
  };
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> length(1, 10);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
    auto read = read_toml(text);
    if (read) {
      EXPECT_TRUE(read->is_object()) << text;
    } else {
      EXPECT_FALSE(read.error().description.empty()) << text;
    }
  }
}

Value read_back(const ValueMap& document) {
  auto text = write_toml(document);
  EXPECT_TRUE(text) << text.error().description;
  if (!text) return Value();
  auto read = read_toml(*text);
  EXPECT_TRUE(read) << read.error().description << "\n" << *text;
  return read ? *read : Value();
}

// Small floats and the smallest integer once took the writer into undefined behaviour (it
// sized arrays for their line from log10 of each number, cast to an unsigned width).
TEST(TomlWriter, ArraysOfEveryNumberReadBackTheSame) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  const Array numbers{0.05, -0.001, 1e-300, -tiny, 0.0, -0.0, 1e300, 100.0, 3, smallest,
                      std::numeric_limits<std::int64_t>::max()};
  const ValueMap document{{"a", numbers},
                          {"nested", Array{numbers, Array{}, Array{Array{0.01}}}},
                          {"tables", Array{Value(ValueMap{{"x", numbers}}), 1}}};
  EXPECT_EQ(read_back(document), Value(document));
  EXPECT_EQ(write_toml(ValueMap{{"a", Array{0.05, smallest}}}).value_or(""),
            "a = [0.05, -9223372036854775808]\n");
}

TEST(TomlWriter, TablesComeUnderTheirHeadersAndReadBackTheSame) {
  const ValueMap document{
      {"title", "x \"q\"\n\x01"},
      {"a.b", true},
      {"", Value::bytes("hi")},
      {"server", ValueMap{{"port", 8080}, {"tls", ValueMap{{"on", false}}}, {"empty", ValueMap{}}}},
      {"jobs", Array{Value(ValueMap{{"name", "j"}, {"env", ValueMap{{"k", "v"}}}}), Value(ValueMap{})}},
      {"mixed", Array{Value(ValueMap{}), Value(ValueMap{{"k v", Array{}}}), 1}},
  };
  const std::string expected =
      "\"\" = \"aGk=\"\n\"a.b\" = true\n"
      "mixed = [{}, { \"k v\" = [] }, 1]\n"
      "title = \"x \\\"q\\\"\\n\\u0001\"\n"
      "\n[server]\nport = 8080\n\n[server.empty]\n\n[server.tls]\non = false\n"
      "\n[[jobs]]\nname = \"j\"\n\n[jobs.env]\nk = \"v\"\n\n[[jobs]]\n";
  EXPECT_EQ(write_toml(document).value_or(""), expected);
  ValueMap read_as = document;
  read_as.insert("", "aGk=");
  EXPECT_EQ(read_back(document), Value(read_as));
  EXPECT_EQ(write_toml(ValueMap{}).value_or("x"), "");
}

}  // namespace
}  // namespace verided::formats::toml
