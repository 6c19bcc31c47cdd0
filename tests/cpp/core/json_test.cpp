/*
 * Pins how JSON text is read into a Value and into a Json document, how both are written back, and
 * what is refused because JSON cannot carry it. Both readers run over the same good, malformed and
 * corrupted texts and must agree on outcome, message and position. Further tests cover the paths
 * that name an offending number, the stored form that keeps non-finite numbers and bytes, and the
 * indenting of compact text without a document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/stored_value.hpp"
#include "core/json/writer.hpp"
#include "core/value.hpp"

namespace verided::core::json {
namespace {

// Text in -> compact text out, through a Value and through a Json document.
TEST(Json, RoundTripsByteForByte) {
  // The output is normalized: white space goes, members come out sorted by key, and a repeated key
  // keeps its last value, so {"b":1,"a":2,"b":3} gives {"a":2,"b":3}. Floats keep a fraction or an
  // exponent, which makes 1E+2 into 100.0, and an integer too wide for 64 bits turns into a float,
  // 1e20. Controls below 0x20 are escaped, while 0x7f and U+2028 are written as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"[1,-2,3.5,\"x\",false,null]", "[1,-2,3.5,\"x\",false,null]"},
      {"{ \"c\" : {}, \"a\" : { \"b\" : [ ] } }", R"({"a":{"b":[]},"c":{}})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"("\u00e9\n\"\\\/\b\f\r\t")", "\"\u00e9\\n\\\"\\\\/\\b\\f\\r\\t\""},
      {R"("\u0001\u001f\u007f")", "\"\\u0001\\u001f\x7f\""},
      {R"("\ud83d\ude00 \u2028")", "\"\U0001F600 \u2028\""},
      {"\"\U0001F600\"", "\"\U0001F600\""},
      {"[1e16,1E+2,0.1,-0.0,1.5e-7,100000000000000000000]",
       "[1e16,100.0,0.1,-0.0,1.5e-7,1e20]"},
      {"[[[[]]],{\"\":{\"\":[]}}]", "[[[[]]],{\"\":{\"\":[]}}]"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto v = read_value(in);
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
    EXPECT_EQ(to_text(*v), out);
    auto doc = parse(in);
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    EXPECT_EQ(doc->dump(), out);
    // Written text reads back to an equal value.
    EXPECT_EQ(*read_value(out), *v);
  }
}

TEST(Json, WriterEscapesAndNonFinite) {
  std::string all_controls;
  for (char c = 0; c < 0x20; ++c) all_controls += c;
  EXPECT_EQ(to_text(Value(std::string_view(all_controls))),
            R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
            R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
            R"(\u001d\u001e\u001f")");
  // The writer does not fail on these numbers but puts null in their place, so a caller that must
  // not lose them has to check beforehand.
  EXPECT_EQ(to_text(Value(Array{std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()})),
            "[null,null]");
  EXPECT_EQ(to_text(Json(JsonObject{{"z", 1}, {"a", Json::Array{Json(), 2.0}}})),
            R"({"a":[null,2.0],"z":1})");
}

// The place of the first number the writer would leave as null, for the roads that refuse
// to send one to a peer; the same on a Value and on a Json document.
TEST(Json, NonFinitePathNamesTheFirstNumberJsonCannotCarry) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Members are joined with dots and elements given in brackets. A bare number has the empty path,
  // so only nullopt means that nothing was found, and "" is a hit at the root. In the last case
  // "a" is visited before "z", so a[0].b is reported and the NaN under "z" is not.
  const std::pair<Value, std::optional<std::string>> cases[] = {
      {Value(1.5), std::nullopt},
      {Value(ValueMap{{"a", Array{1, 2.0, "x"}}, {"b", ValueMap{}}}), std::nullopt},
      {Value(inf), ""},
      {Value(ValueMap{{"rate", -inf}}), "rate"},
      {Value(ValueMap{{"stats", ValueMap{{"ok", 1.0}, {"per_second", nan}}}}), "stats.per_second"},
      {Value(Array{1.0, Array{2.0, nan}}), "[1][1]"},
      {Value(ValueMap{{"a", Array{ValueMap{{"b", inf}}}}, {"z", nan}}), "a[0].b"},
  };
  for (const auto& [value, path] : cases) EXPECT_EQ(non_finite_path(value), path) << value.debug();
  // A document read from Python keeps its non-finite numbers until it is checked.
  const Json doc(JsonObject{{"a", Json::Array{Json(1.0), Json(JsonObject{{"b", Json(inf)}})}}, {"z", Json(2.0)}});
  // Element 0 of "a" is the finite 1.0, so the search goes on to element 1 and finds the infinity
  // under "b".
  EXPECT_EQ(non_finite_path(doc), "a[1].b");
  EXPECT_EQ(non_finite_path(Json(nan)), "");
  EXPECT_EQ(non_finite_path(Json(JsonObject{{"a", Json(1.0)}})), std::nullopt);
  EXPECT_EQ(non_finite_refusal("a.b"),
            "field 'a.b' is NaN or an infinity, which JSON cannot carry: give a finite number or leave the field out");
}

// What a store of ours cannot keep as plain JSON is named; the stored form gives it back.
TEST(Json, StoredMapsComeBackAsTheyWentIn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ValueMap plain{{"a", Array{1, 2.5, "x", nullptr}}, {"b", ValueMap{{"c", true}}}};
  EXPECT_EQ(unstorable_refusal(plain), std::nullopt);
  EXPECT_EQ(write_stored_map(plain), to_text(Value(plain)));  // plain JSON for any SQL client
  // Holds the three things plain JSON has no form for: an infinity, raw bytes and a NaN. The bytes
  // are given with a length of 2 because the first one is a NUL.
  const ValueMap odd{{"a", Array{1.0, -std::numeric_limits<double>::infinity()}},
                     {"b", ValueMap{{"raw", Value::bytes(std::string_view("\x00\xff", 2))}, {"o", ValueMap{}}}},
                     {"n", nan}};
  EXPECT_EQ(unstorable_refusal(odd),
            "field 'a[1]' is NaN or an infinity, which JSON cannot carry: give a finite number or leave the field out");
  // Bytes have a search of their own, which passes over the infinity in "a" and names the first
  // byte value.
  EXPECT_EQ(bytes_path(Value(odd)), "b.raw");
  const std::string text = write_stored_map(odd);
  // Even with such values inside, the stored text has to remain valid JSON that the ordinary
  // parser accepts.
  ASSERT_TRUE(parse(text).has_value()) << text;
  auto back = read_stored_map(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->find("a")->as_array()[1].as_float(), -std::numeric_limits<double>::infinity());
  // NaN is unequal even to itself, so comparing the whole maps would fail; the members are checked
  // one by one instead.
  EXPECT_TRUE(std::isnan(back->find("n")->as_float()));
  EXPECT_EQ(*back->find("b"), *odd.find("b"));
  // A plain map with the tag's own name as its only key is tagged too, so it reads back.
  const ValueMap reserved{{std::string(kTypedValueMember), 1}};
  // Written plainly, this map would look like the store's own wrapper and could not be told from
  // it on reading.
  EXPECT_EQ(*read_stored_map(write_stored_map(reserved)), reserved);
  EXPECT_EQ(*read_stored_map(R"({"a":1})"), (ValueMap{{"a", 1}}));
  // Under the tag, a value the reader cannot make out is an error; it does not fall back to a
  // plain map with that key.
  EXPECT_FALSE(read_stored_map(R"({"__verided_typed_value__":{"o":{"a":{"q":1}}}})").has_value());
}

TEST(Json, WideIntegerPathNamesAnIntegerPast64Bits) {
  // The number 18446744073709551617 is 2^64 + 1. It sits in "a", which is visited first, so a[1]
  // is the answer whatever follows.
  auto doc = parse_keeping_number_text(R"({"a":[1,18446744073709551617],"b":1.5e30,"c":18446744073709551615})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(wide_integer_path(*doc), "a[1]");
  // The limit is the signed 64-bit range: -2^63 still fits, and 1e30 is a float because of its
  // exponent, so neither is named.
  EXPECT_EQ(wide_integer_path(*parse(R"({"b":1e30,"c":-9223372036854775808})")), std::nullopt);
  // At 2^63 the value is one past the signed maximum and is named, although an unsigned 64-bit
  // integer could hold it. The path is empty because the number is the root.
  EXPECT_EQ(wide_integer_path(*parse("9223372036854775808")), "");
}

// The text is an owning string because the deep-nesting cases are built at run time; the error is
// the whole message with its position.
struct Malformed {
  std::string text;
  const char* error;
};

TEST(Json, MalformedInputMessagesAndPositions) {
  // Lines count from 1, and the column is the number of bytes read on the current line. An early
  // end reports the last byte read, so "[1," fails at column 3, while a wrong byte reports itself,
  // so "[1 2]" fails at column 4. A line break moves to the next line at column 0, which is where
  // a raw newline in a string is reported. The number -1.7976931348623159e308 lies just past the
  // largest double and is refused rather than read as an infinity.
  const Malformed cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[fals]", "expected ident at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\x")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1.7976931348623159e308", "number out of range at line 1 column 23"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '[') + "{", "recursion limit exceeded at line 1 column 128"},
  };
  // One expected text serves both readers, so a change of wording or position in just one of them
  // fails here.
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = read_value(c.text);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().to_string(), c.error);
    auto doc = parse(c.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().to_string(), c.error);
  }
}

TEST(Json, NestingLimitIs127Levels) {
  // This is the deepest text accepted; the malformed table holds the other side of the limit,
  // where the 128th bracket fails.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_value(ok).has_value());
  EXPECT_TRUE(parse(ok).has_value());
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(read_value(objects).has_value());
  // The 127 objects pass alone, and one array around them makes 128 levels, so arrays and objects
  // share one depth count.
  EXPECT_EQ(read_value("[" + objects + "]").error().message, "recursion limit exceeded");
}

// Every prefix and every single-byte corruption of a rich document either reads or fails
// cleanly, and the Value and document readers agree on the outcome.
TEST(Json, TruncatedAndCorruptedInputFailCleanly) {
  // The outermost value is an object, so no proper prefix is complete; a bare number would have
  // readable prefixes. The escapes, the surrogate pair and the raw two-byte letter let cuts and
  // corruptions fall inside multi-byte sequences.
  const std::string doc =
      "{\"a\":[1,-2.5e-3,true,false,null,\"x\\n\\u00e9\\ud83d\\ude00\u00e9\"],"
      "\"b\":{\"c\":{},\"d\":[[]]},\"e\":18446744073709551615}";
  ASSERT_TRUE(read_value(doc).has_value());
  // ASSERT returns from this lambda only, so a disagreement on one text does not stop the loops
  // from trying the others.
  auto agree = [](const std::string& text) {
    auto v = read_value(text);
    auto d = parse(text);
    ASSERT_EQ(v.has_value(), d.has_value()) << text;
    if (!v) {
      EXPECT_EQ(v.error(), d.error()) << text;
      EXPECT_TRUE(v.error().has_position()) << text;
    }
  };
  for (std::size_t n = 0; n < doc.size(); ++n) {
    agree(doc.substr(0, n));
    EXPECT_FALSE(read_value(doc.substr(0, n)).has_value()) << n;
  }
  // Only agreement is asked for here, since a changed byte can leave valid JSON: putting 'x' over
  // the 'x' in the string changes nothing.
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char c : {'\0', '"', '\\', ',', ']', '}', 'x', '\xff', ' '}) {
      std::string corrupt = doc;
      corrupt[i] = c;
      agree(corrupt);
    }
  }
}

TEST(Json, ErrorWithoutPosition) {
  // Line and column 0 stand for no position, and the text then leaves out the "at line" part.
  EXPECT_EQ((Error{"boom", 0, 0}).to_string(), "boom");
}

// Laid out from the text, compact JSON reads as the document writer lays it out; structure
// inside strings (escaped quotes and backslashes included) is left alone.
TEST(Json, IndentedCompactTextMatchesThePrettyWriter) {
  // Each text is already compact with its keys in sorted order. The pretty writer works from a
  // parsed document, which sorts members, so unsorted keys would make the two layouts differ.
  const std::string cases[] = {
      "null",
      "[]",
      "{}",
      R"({"a":{"b":[]},"c":{}})",
      R"([1,[2,[]],{"k":"v"}])",
      R"({"a":"{[,:]}","b":"q\"{,\\","c":[{"d":null}]})",
  };
  for (const std::string& text : cases) {
    auto doc = parse(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(indent_compact_text(text), to_pretty_text(*doc)) << text;
  }
}

TEST(Json, IndentedCompactTextKeepsMemberOrderAsWritten) {
  // The layout follows the text without sorting, so "z" stays ahead of "a", with two spaces for
  // each level.
  EXPECT_EQ(indent_compact_text(R"({"z":1,"a":[true]})"), "{\n  \"z\": 1,\n  \"a\": [\n    true\n  ]\n}");
}

}  // namespace
}  // namespace verided::core::json
