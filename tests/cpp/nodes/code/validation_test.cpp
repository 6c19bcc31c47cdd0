#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nodes/code/code_nodes.hpp"
#include "nodes/code/validation.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::code {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

struct Entry {
  std::int64_t line;
  std::int64_t column;
  std::string message;
};

// Turns the checks' generic objects into plain structs. The size test makes an additional key in
// an entry fail here, for errors and warnings alike.
std::vector<Entry> entries_of(const std::vector<Value>& values) {
  std::vector<Entry> out;
  for (const Value& v : values) {
    const ValueMap& m = v.as_object();
    EXPECT_EQ(m.size(), 3u);
    out.push_back({m.find("line")->as_integer(), m.find("column")->as_integer(),
                   std::string(m.find("message")->as_string().view())});
  }
  return out;
}

struct BracketCase {
  const char* code;
  std::vector<std::pair<std::int64_t, std::string>> errors;  // line, message (column is always 1)
};

TEST(CodeValidationChecks, BracketScanReportsEachFaultAtItsLine) {
  const std::vector<BracketCase> cases = {
      {"", {}},
      {"f(a[1], {b: 2});", {}},
      {"(]", {{1, "Mismatched bracket: expected closing for '(', got ']'"}}},
      {")", {{1, "Unexpected closing parenthesis ')'"}}},
      {"]", {{1, "Unexpected closing bracket ']'"}}},
      {"}", {{1, "Unexpected closing brace '}'"}}},
      {"(\nx\ny", {{1, "Unclosed bracket '('"}}},
      {"a\nb\n((x)\n", {{3, "Unclosed bracket '('"}}},
      {"\"(]\" + 'a\\'b'", {}},
      {"x = \"abc", {{1, "Unclosed string literal"}}},
      {"x = \"abc\n", {{2, "Unclosed string literal"}}},
      // A string still open, then every opener from the innermost.
      {"[{(\"", {{1, "Unclosed string literal"}, {1, "Unclosed bracket '('"}, {1, "Unclosed bracket '{'"},
                 {1, "Unclosed bracket '['"}}},
      // A lifetime's quote opens a string like any other.
      {"fn f<'a>(x: &'a str) {}", {{1, "Unexpected closing parenthesis ')'"}}},
      {"fn f<'a>(x: &str) -> &str {\n}\n", {{3, "Unclosed string literal"}}},
  };
  for (const BracketCase& c : cases) {
    const std::vector<Entry> got = entries_of(validation::check_brackets(c.code));
    // A fatal check, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(got.size(), c.errors.size()) << c.code;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].line, c.errors[i].first) << c.code;
      EXPECT_EQ(got[i].column, 1) << c.code;
      EXPECT_EQ(got[i].message, c.errors[i].second) << c.code;
    }
  }
}

TEST(CodeValidationChecks, PythonWarnsOnceAtTheFirstLineIndentedTheOtherWay) {
  const auto mixed = validation::check_python("if x:\n    a = 1\n\nif y:\n\tb = 2\n\tc = 3\n  d = 4\n");
  // Mixed indentation is a warning, so it leaves the text valid.
  EXPECT_TRUE(mixed.valid);
  EXPECT_TRUE(mixed.errors.empty());
  const auto warnings = entries_of(mixed.warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].line, 5);
  EXPECT_EQ(warnings[0].message, "Mixed tabs and spaces in indentation");

  // Blank lines count but never set the indentation; CRLF endings are fine.
  EXPECT_TRUE(validation::check_python("a\r\n \t\r\n    b\r\n    c\r\n").warnings.empty());
  // An apostrophe in a comment opens a string that never closes.
  const auto comment = validation::check_python("# don't\nx = 1\n");
  // Unlike the indentation warning, an unclosed string is an error and makes the text invalid.
  EXPECT_FALSE(comment.valid);
  EXPECT_EQ(entries_of(comment.errors)[0].message, "Unclosed string literal");
}

TEST(CodeValidationChecks, JsonUsesTheReadersPositionsAndNestingLimit) {
  EXPECT_TRUE(validation::check_json(" [1, 2] \n").valid);
  EXPECT_TRUE(validation::check_json("42").valid);
  EXPECT_TRUE(validation::check_json("\"s\"").valid);
  // The deepest nesting accepted is 127 levels. The next case adds one more and is refused at
  // column 128, the very bracket that goes too deep.
  EXPECT_TRUE(validation::check_json(std::string(127, '[') + std::string(127, ']')).valid);

  const auto deep = validation::check_json(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.valid);
  EXPECT_EQ(entries_of(deep.errors)[0].message, "recursion limit exceeded at line 1 column 128");

  const auto trailing = entries_of(validation::check_json("{\"a\": 1} x").errors);
  ASSERT_EQ(trailing.size(), 1u);
  EXPECT_EQ(trailing[0].line, 1);
  // The object takes columns 1 to 8 and the space column 9, so the stray character stands at
  // column 10. Columns count from 1.
  EXPECT_EQ(trailing[0].column, 10);
  EXPECT_EQ(trailing[0].message, "trailing characters at line 1 column 10");

  const auto broken = entries_of(validation::check_json("{\n  \"a\": ,\n}").errors);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].line, 2);
  // The expected text is built from the entry's own column, so this pins that the message and the
  // field agree without fixing the column itself.
  EXPECT_EQ(broken[0].message, fmt::format("expected value at line 2 column {}", broken[0].column));

  // Empty text is no JSON value, yet it still gives an entry with a usable line.
  const auto empty = entries_of(validation::check_json("").errors);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].line, 1);
}

TEST(CodeValidationChecks, YamlWantsExactlyOneBoundedDocument) {
  EXPECT_TRUE(validation::check_yaml("a: 1\nb: [x, y]\n").valid);
  // Anchors and aliases are accepted as such; the limit tested below concerns how much they expand
  // to.
  EXPECT_TRUE(validation::check_yaml("---\nbase: &b {x: 1}\nuse: *b\n").valid);

  struct Bad {
    std::string code;
    std::string message_start;
  };
  // The first line holds ten items, and each line added by the loop holds ten aliases of the one
  // before it. The counts run 10, 100, 1000 and so on, so the ninth line, i, would expand to 10^9
  // items from a text of a few hundred bytes.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    // The subtraction yields an int, so the cast is needed for fmt to print the previous letter
    // and not its number.
    const char p = static_cast<char>(c - 1);
    laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, p);
  }
  // Only the start of each message is compared, since some go on with a position.
  const std::vector<Bad> cases = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
      {"a: [1, 2\nb: 3\n", "did not find expected ',' or ']' at line"},
      {"x: *nowhere\n", "unknown anchor at line 1"},
      {"? [a, b]\n: 1\n", "invalid type: sequence, expected a string at line 1"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
      {laughs, "repetition limit exceeded"},
  };
  for (const Bad& c : cases) {
    const auto result = validation::check_yaml(c.code);
    ASSERT_FALSE(result.valid) << c.code;
    const auto errors = entries_of(result.errors);
    ASSERT_EQ(errors.size(), 1u);
    // These fields stay at 1 wherever the fault lies, so a position has to be read from the
    // message text.
    EXPECT_EQ(errors[0].line, 1);
    EXPECT_EQ(errors[0].column, 1);
    EXPECT_TRUE(errors[0].message.starts_with(c.message_start)) << errors[0].message;
  }
}

TEST(CodeValidationChecks, TomlReportsTheLineWhereTheFaultBegins) {
  // Empty text is a valid TOML document, unlike in the JSON and YAML checks.
  EXPECT_TRUE(validation::check_toml("").valid);
  const auto good = validation::check_toml("[server]\nport = 8080\nname = \"x\"\n");
  EXPECT_TRUE(good.valid);
  EXPECT_TRUE(good.errors.empty());
  EXPECT_TRUE(good.warnings.empty());

  const auto second = validation::check_toml("a = 1\nb =\nc = 3\n");
  ASSERT_FALSE(second.valid);
  const auto errors = entries_of(second.errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 2);
  EXPECT_EQ(errors[0].column, 1);
  // The wording is left open here; the test asks only that there is some.
  EXPECT_FALSE(errors[0].message.empty());
  EXPECT_EQ(entries_of(validation::check_toml("=").errors)[0].line, 1);
}

// Texts that once aborted the process or reached undefined behaviour inside the parser.
TEST(CodeValidationChecks, TomlGivesAVerdictOnHostileTexts) {
  // Builds a dotted key of 200001 parts, about 400 kB, to test depth that comes from a key and not
  // from brackets.
  std::string deep_key = "a";
  for (int i = 0; i < 200000; ++i) deep_key += ".a";
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {"[=", 1}, {"[.]", 1}, {"[[[-", 1}, {"\xC3\xA9", 1}, {"\xD0\xB2&", 1}, {"a = 1\nb = \"\xFF\"", 2},
      {"k = 1\n" + deep_key + " = 1", 2},
  };
  for (const auto& [code, line] : cases) {
    const auto result = validation::check_toml(code);
    // Cutting the text to 20 bytes keeps a failure readable when the case is the huge key.
    ASSERT_FALSE(result.valid) << code.substr(0, 20);
    const auto errors = entries_of(result.errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, line) << code.substr(0, 20);
    EXPECT_EQ(errors[0].column, 1);
    EXPECT_FALSE(errors[0].message.empty());
  }
}

// Holds no state: validate builds a new factory and node with an empty config on each call, so the
// cases cannot affect one another.
class CodeValidationNodeTest : public ::testing::Test {
 protected:
  workflow::NodeResult validate(ValueMap inputs) {
    auto factory = code_validation_factory();
    auto node = nodes::testing::make_node(*factory, ValueMap{});
    return nodes::testing::run(*node, std::move(inputs));
  }
};

TEST_F(CodeValidationNodeTest, EchoesTheLanguageAndReportsFaultsAsOutputs) {
  struct Case {
    const char* language;
    const char* code;
    bool valid;
    std::size_t errors;
    std::size_t warnings;
  };
  // Covers the short and long names of the languages. Empty text is valid for the bracket based
  // languages and for TOML, but gives one error for JSON and YAML, which both need a value. The
  // Python row has a warning and is still valid.
  const std::vector<Case> cases = {
      {"rs", "", true, 0, 0},          {"rust", "fn main() {}", true, 0, 0}, {"js", "f(]", false, 1, 0},
      {"javascript", "", true, 0, 0},  {"py", "if a:\n  b\n\tc\n", true, 0, 1}, {"python", "", true, 0, 0},
      {"json", "", false, 1, 0},       {"yml", "", false, 1, 0},           {"yaml", "k: v", true, 0, 0},
      {"toml", "", true, 0, 0},
  };
  for (const Case& c : cases) {
    auto r = validate(ValueMap{{"code", c.code}, {"language", c.language}});
    // The run succeeds even where the code is faulty; the verdict is in the outputs.
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->size(), 4u);
    // The name comes back as it was given, so "rs" is not rewritten to "rust".
    EXPECT_EQ(*r->find("language"), Value(c.language));
    EXPECT_EQ(*r->find("valid"), Value(c.valid)) << c.language << ": " << c.code;
    EXPECT_EQ(r->find("errors")->as_array().size(), c.errors) << c.language;
    EXPECT_EQ(r->find("warnings")->as_array().size(), c.warnings) << c.language;
  }
}

TEST_F(CodeValidationNodeTest, RefusesMissingInputsAndUnknownLanguages) {
  // With both inputs absent, code is the one reported.
  EXPECT_EQ(error_of(validate({})), "missing required input: code");
  EXPECT_EQ(error_of(validate(ValueMap{{"code", Value(5)}, {"language", "json"}})),
            "invalid input 'code': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(validate(ValueMap{{"code", "x"}})), "missing required input: language");
  // A language reads as a setting word ("Python", " json"); one nobody listed is refused.
  for (const char* language : {"Python", "JSON", " json", "YML"})
    EXPECT_TRUE(validate(ValueMap{{"code", "x"}, {"language", language}})) << language;
  // The accepted names in the order the message lists them, shared by the two refusals below: one
  // for an unknown word, one for a value of the wrong kind.
  const std::string known = R"("rust", "rs", "javascript", "js", "python", "py", "json", "yaml", "yml", "toml")";
  EXPECT_EQ(error_of(validate(ValueMap{{"code", "x"}, {"language", "c"}})),
            "invalid input 'language': expected one of " + known + ", got \"c\" (did you mean \"javascript\"?)");
  EXPECT_EQ(error_of(validate(ValueMap{{"code", "x"}, {"language", 3}})),
            "invalid input 'language': expected a string, one of " + known + ", got an integer (value not shown)");
}

}  // namespace
}  // namespace verided::nodes::code
