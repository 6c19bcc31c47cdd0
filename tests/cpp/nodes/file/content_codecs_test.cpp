// The file family's vocabularies and content codecs: format names and detection, write
// modes, and bytes to values and back for text, binary, JSON and TOML.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/text_expectations.hpp"
#include "nodes/file/content_codecs.hpp"
#include "nodes/file/file_format.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::file {
namespace {

using core::Value;
using core::ValueMap;

TEST(FileFormat, NamesReadAsSettingWordsAndUnknownNamesAreNone) {
  // Names are matched after trimming white space and ignoring letter case, so " Json\n" is Json. A
  // near miss such as "jsn" gives no format, not a guess. "yaml" is no format name, although a
  // .yaml path is detected as Text below.
  const std::vector<std::pair<std::string, std::optional<FileFormat>>> cases{
      {"TXT", FileFormat::Text},   {"plain", FileFormat::Text}, {"Bin", FileFormat::Binary},
      {"JSON", FileFormat::Json},  {"csv", FileFormat::Csv},    {"toml", FileFormat::Toml},
      {"auto", FileFormat::Auto},  {" Json\n", FileFormat::Json}, {"yaml", std::nullopt},
      {"", std::nullopt},          {"xml", std::nullopt},        {"jsn", std::nullopt}};
  for (const auto& [name, format] : cases) EXPECT_EQ(format_from_name(name), format) << name;
  EXPECT_EQ(format_name(FileFormat::Toml), "toml");
  EXPECT_EQ(format_name(FileFormat::Auto), "auto");
}

TEST(FileFormat, ExtensionOfTheFinalComponentDecides) {
  // Only the last extension of the final component counts: "dir.json/archive.tar.gz" is judged by
  // "gz", which is not a known one and so gives Binary. A leading dot starts a name, not an
  // extension (".env"), a trailing slash is ignored ("x.json/"), and an extension that is not
  // valid UTF-8 also falls back to Binary.
  const std::vector<std::pair<std::string, FileFormat>> cases{
      {"data.JSON", FileFormat::Json},        {"dir.json/archive.tar.gz", FileFormat::Binary},
      {".bashrc", FileFormat::Binary},        {"notes.", FileFormat::Binary},
      {"README", FileFormat::Binary},         {"conf/config.yaml", FileFormat::Text},
      {"report.tsv", FileFormat::Csv},        {"a/b.toml", FileFormat::Toml},
      {"x.json/", FileFormat::Json},          {"a/..", FileFormat::Binary},
      {"/", FileFormat::Binary},              {"bad.\xff", FileFormat::Binary},
      {"script.PY", FileFormat::Text},        {".env", FileFormat::Binary}};
  for (const auto& [path, format] : cases) EXPECT_EQ(format_from_extension(path), format) << path;
}

TEST(WriteMode, NamesSelectAppendFailOrOverwriteAndUnknownNamesAreNone) {
  // Letter case, outer spaces and the hyphens of "error-if-exists" make no difference, yet
  // "fail_if_exists" and the one-letter "a" and "x" are unknown. An unknown name gives none, not
  // Overwrite, so a mistyped mode is left for the caller to handle.
  const std::vector<std::pair<std::string, std::optional<WriteMode>>> cases{
      {"APPEND", WriteMode::Append},         {"Append ", WriteMode::Append},       {"fail", WriteMode::Fail},
      {"ErrorIfExists", WriteMode::Fail},    {"error-if-exists", WriteMode::Fail}, {"errorifexists", WriteMode::Fail},
      {"overwrite", WriteMode::Overwrite},   {"replace", WriteMode::Overwrite},    {"", std::nullopt},
      {"a", std::nullopt},                   {"x", std::nullopt},                  {"skip", std::nullopt},
      {"fail_if_exists", std::nullopt}};
  for (const auto& [name, mode] : cases) EXPECT_EQ(write_mode_from_name(name), mode) << name;
}

// The message after << is evaluated only when the expectation fails, so error() is not called on a
// success.
std::string serialized(const Value& value, FileFormat format) {
  auto bytes = serialize_content(value, format);
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : std::string();
}

// An unexpected success returns an empty string, so a caller comparing the message fails as well.
std::string failure(const Value& value, FileFormat format) {
  auto bytes = serialize_content(value, format);
  EXPECT_FALSE(bytes);
  return bytes ? std::string() : bytes.error().message();
}

TEST(SerializeContent, TextAndBinaryWriteStringsAsIsAndOtherValuesAsText) {
  EXPECT_EQ(serialized(Value("abc"), FileFormat::Text), "abc");
  EXPECT_EQ(serialized(Value("abc"), FileFormat::Binary), "abc");
  // The explicit length is needed: without it the string would end at the leading zero byte.
  EXPECT_EQ(serialized(Value::bytes(std::string("\x00\xff", 2)), FileFormat::Binary), std::string("\x00\xff", 2));
  // Bytes go out raw as Binary, but as Text they take their to_text() form.
  EXPECT_EQ(serialized(Value::bytes("xyz"), FileFormat::Text), Value::bytes("xyz").to_text());
  EXPECT_EQ(serialized(Value(), FileFormat::Text), "null");
  EXPECT_EQ(serialized(Value(ValueMap{{"a", 1}}), FileFormat::Text), Value(ValueMap{{"a", 1}}).to_text());
}

TEST(SerializeContent, JsonIsPrettyWithoutAFinalLineBreak) {
  EXPECT_EQ(serialized(Value(ValueMap{{"a", 1}}), FileFormat::Json), "{\n  \"a\": 1\n}");
  EXPECT_EQ(serialized(Value(), FileFormat::Json), "null");
  EXPECT_EQ(serialized(Value("hi"), FileFormat::Json), "\"hi\"");
  // Keys come out sorted, "empty" before "list", whatever order they were given in. Empty
  // containers stay on one line, and bytes, for which JSON has no type, are written as base64:
  // "hi" becomes "aGk=".
  const Value nested(ValueMap{{"list", core::Array{1, Value(), core::Array{}}},
                              {"empty", ValueMap{}},
                              {"raw", Value::bytes("hi")}});
  EXPECT_EQ(serialized(nested, FileFormat::Json),
            "{\n  \"empty\": {},\n  \"list\": [\n    1,\n    null,\n    []\n  ],\n  \"raw\": \"aGk=\"\n}");
}

TEST(SerializeContent, JsonRefusesTheFloatsItHasNoFormFor) {
  const double inf = std::numeric_limits<double>::infinity();
  // The place is given as a JSON Pointer. The root is the empty string, "/list/1" is the second
  // element, and inside a key "~" is written ~0 and "/" ~1, which turns "a/b~" into "a~1b~0".
  const std::vector<std::pair<Value, std::string>> cases{
      {Value(std::nan("")), "NaN at \"\" has no JSON form"},
      {Value(ValueMap{{"list", core::Array{1, Value(std::nan(""))}}}),
       "NaN at \"/list/1\" has no JSON form"},
      {Value(ValueMap{{"a/b~", ValueMap{{"x", -inf}}}}), "-inf at \"/a~1b~0/x\" has no JSON form"},
  };
  for (const auto& [value, description] : cases)
    EXPECT_EQ(failure(value, FileFormat::Json),
              "node execution failed: JSON serialization failed: " + description);
}

TEST(SerializeContent, TomlWritesTablesAndRefusesNullAndNonTables) {
  // The header checks pin the layout, a nested map as [server] and an array of maps as [[items]];
  // reading the text back then shows that no value was lost or changed.
  const Value doc(ValueMap{{"name", "x"},
                           {"n", 3},
                           {"server", ValueMap{{"port", 8080}, {"ratio", 0.5}}},
                           {"items", core::Array{ValueMap{{"id", 1}}, ValueMap{{"id", 2}}}},
                           {"tags", core::Array{"a", "b"}}});
  const std::string text = serialized(doc, FileFormat::Toml);
  EXPECT_CONTAINS(text, "[server]");
  EXPECT_CONTAINS(text, "[[items]]");
  auto back = deserialize_content(text, FileFormat::Toml);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, doc);
  EXPECT_EQ(serialized(Value(ValueMap{}), FileFormat::Toml), "");
  // TOML has words for the floats JSON has none for.
  const double inf = std::numeric_limits<double>::infinity();
  const std::string floats =
      serialized(Value(ValueMap{{"a", inf}, {"b", -inf}, {"c", std::nan("")}}), FileFormat::Toml);
  EXPECT_EQ(floats, "a = inf\nb = -inf\nc = nan\n");
  auto floats_back = deserialize_content(floats, FileFormat::Toml);
  ASSERT_TRUE(floats_back) << floats_back.error().message();
  EXPECT_EQ(floats_back->as_object().find("b")->as_float(), -inf);
  // NaN is unequal to itself, so comparing values would fail even when the round trip worked.
  EXPECT_TRUE(std::isnan(floats_back->as_object().find("c")->as_float()));

  // A TOML document is a table at its top level, which rules out the array, the number and the
  // null. The last two values are tables but hold a null further down, and TOML has no way to
  // write one.
  for (const Value& refused :
       {Value(core::Array{1}), Value(3), Value(), Value(ValueMap{{"a", ValueMap{{"b", Value()}}}}),
        Value(ValueMap{{"a", core::Array{1, Value()}}})}) {
    SCOPED_TRACE(refused.debug());
    EXPECT_STARTS_WITH(failure(refused, FileFormat::Toml), "node execution failed: TOML serialization failed: ");
  }
}

TEST(SerializeContent, CsvAndAutoAreRefusedWithTheirTexts) {
  EXPECT_EQ(failure(Value("x"), FileFormat::Csv),
            "node execution failed: CSV serialization should be handled by CSVProcessorNode");
  EXPECT_EQ(failure(Value("x"), FileFormat::Auto),
            "node execution failed: cannot serialize with Auto format; resolve format first");
}

Value deserialized(std::string_view bytes, FileFormat format) {
  auto value = deserialize_content(bytes, format);
  EXPECT_TRUE(value) << value.error().message();
  return value ? *value : Value();
}

std::string deserialize_failure(std::string_view bytes, FileFormat format) {
  auto value = deserialize_content(bytes, format);
  EXPECT_FALSE(value);
  return value ? std::string() : value.error().message();
}

TEST(DeserializeContent, EmptyContentPerFormat) {
  // The same empty input keeps the kind its format implies: a string for Text, bytes for Binary.
  // TOML accepts an empty document as a table without keys, while JSON requires a value and fails
  // at the end of input.
  EXPECT_EQ(deserialized("", FileFormat::Text), Value(""));
  EXPECT_EQ(deserialized("", FileFormat::Binary), Value::bytes(""));
  EXPECT_EQ(deserialized("", FileFormat::Toml), Value(ValueMap{}));
  EXPECT_STARTS_WITH(deserialize_failure("", FileFormat::Json), "node execution failed: JSON parse failed: EOF");
}

TEST(DeserializeContent, InvalidUtf8FailsAsTextAndTomlButNotAsBinary) {
  const std::string bad = "ab\xff";
  EXPECT_STARTS_WITH(deserialize_failure(bad, FileFormat::Text), "node execution failed: file content is not valid UTF-8: ");
  EXPECT_CONTAINS(deserialize_failure(bad, FileFormat::Text), "index 2");
  EXPECT_STARTS_WITH(deserialize_failure(bad, FileFormat::Toml), "node execution failed: TOML content is not valid UTF-8: ");
  EXPECT_EQ(deserialized(bad, FileFormat::Binary), Value::bytes(bad));
}

TEST(DeserializeContent, JsonNumbersAndBom) {
  // This is 2^64 - 1, beyond the signed 64-bit range, so it becomes a float and loses exactness
  // instead of failing. The lowest signed value on the next line still fits and stays an exact
  // integer.
  EXPECT_TRUE(deserialized("18446744073709551615", FileFormat::Json).is_float());
  EXPECT_EQ(deserialized("-9223372036854775808", FileFormat::Json), Value(std::numeric_limits<std::int64_t>::min()));
  // A leading byte order mark is treated in three ways: JSON refuses it, TOML skips it and Text
  // keeps it as content.
  EXPECT_STARTS_WITH(deserialize_failure("\xEF\xBB\xBF{}", FileFormat::Json), "node execution failed: JSON parse failed: ");
  EXPECT_CONTAINS(deserialize_failure("{\"a\": }", FileFormat::Json), "line 1 column");
  // The literal is split because a hex escape takes in every hex digit that follows; written as
  // one, the "a" would become part of the escape.
  EXPECT_EQ(deserialized("\xEF\xBB\xBF" "a = 1", FileFormat::Toml), Value(ValueMap{{"a", 1}}));
  EXPECT_EQ(deserialized("\xEF\xBB\xBFkeep", FileFormat::Text), Value("\xEF\xBB\xBFkeep"));
}

TEST(DeserializeContent, TomlValuesAndDateTimeTexts) {
  const Value doc = deserialized(
      "hex = 0xff\nf = nan\nwhen = 1979-05-27 07:32:00.250Z\nlocal = 1979-05-27T07:32:00\n"
      "offset = 1979-05-27T00:32:00-07:30\nday = 1979-05-27\nclock = 07:32:01.5\n"
      "[[points]]\nx = 1\n[[points]]\nx = 2\n[table]\ninline = { a = true }\n",
      FileFormat::Toml);
  const ValueMap& m = doc.as_object();
  EXPECT_EQ(*m.find("hex"), Value(255));
  EXPECT_TRUE(std::isnan(m.find("f")->as_float()));
  // Date-times become strings in one form: the space turns into "T" and the fraction loses its
  // trailing zero, .250 to .25.
  EXPECT_EQ(*m.find("when"), Value("1979-05-27T07:32:00.25Z"));
  EXPECT_EQ(*m.find("local"), Value("1979-05-27T07:32:00"));
  // The offset is kept as written, with no conversion to UTC, and the local time above gains none.
  EXPECT_EQ(*m.find("offset"), Value("1979-05-27T00:32:00-07:30"));
  EXPECT_EQ(*m.find("day"), Value("1979-05-27"));
  EXPECT_EQ(*m.find("clock"), Value("07:32:01.5"));
  EXPECT_EQ(*m.find("points"), Value(core::Array{ValueMap{{"x", 1}}, ValueMap{{"x", 2}}}));
  EXPECT_EQ(*m.find("table"), Value(ValueMap{{"inline", ValueMap{{"a", true}}}}));
  EXPECT_STARTS_WITH(deserialize_failure("a = ", FileFormat::Toml), "node execution failed: TOML parse failed: ");
  EXPECT_CONTAINS(deserialize_failure("a = ", FileFormat::Toml), "line 1");
}

// The file codec reads through the node library's TOML reader: hostile texts fail as
// parse failures, and text in any script reads back as it was written.
TEST(DeserializeContent, TomlFaultsAreParseFailuresAndAnyScriptRoundTrips) {
  // The third text is valid UTF-8, so it passes the encoding check and has to fail in the parser.
  // The last one opens with a good line, which must not come back as a partial result.
  for (const std::string text : {"[=", "[.]", "\xD0\xB2&", "a = 1\n[[[-"}) {
    EXPECT_STARTS_WITH(deserialize_failure(text, FileFormat::Toml), "node execution failed: TOML parse failed: ");
    EXPECT_CONTAINS(deserialize_failure(text, FileFormat::Toml), " at line ");
  }
  // Bare TOML keys are limited to ASCII, so these names must be quoted when written. The first
  // value ends in EF BB BE, which differs from a byte order mark only in its last byte and has to
  // survive.
  const Value doc(ValueMap{{"\xC3\xA9t\xC3\xA9", "\xD0\x96\xEF\xBB\xBE"}, {"t", ValueMap{{"\xE3\x80\x81", 1}}}});
  auto back = deserialize_content(serialized(doc, FileFormat::Toml), FileFormat::Toml);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, doc);
}

TEST(DeserializeContent, CsvAndAutoAreRefusedWithTheirTexts) {
  // The input "a" is valid Text content, so the refusal rests on the format alone, as it does when
  // serializing.
  EXPECT_EQ(deserialize_failure("a", FileFormat::Csv),
            "node execution failed: CSV deserialization should be handled by CSVProcessorNode");
  EXPECT_EQ(deserialize_failure("a", FileFormat::Auto),
            "node execution failed: cannot deserialize with Auto format; resolve format first");
}

}  // namespace
}  // namespace verided::nodes::file
