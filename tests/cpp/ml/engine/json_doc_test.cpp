/*
 * Pins the exact text that the JSON helpers write and the exact errors the reader gives. The first
 * tests check number and string formatting alone, the next ones check the layout built by
 * PrettyWriter, and the last writes a record, reads it back through Meta's field list, then feeds
 * the reader altered documents. Expected strings are compared whole, so a change in indentation,
 * digit choice, error wording or column counting fails here.
 */
#include "ml/engine/json_doc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace verided::ml::engine::json_doc {
namespace {

TEST(EngineJsonFloat, ShortestDigitsPlacedByMagnitude) {
  // The cases sit on both sides of the switch between plain and exponent form: 0.00001 and 1e15
  // are written out in full, while 0.000001 becomes 1e-6 and 1e16 becomes 1e+16. Whole numbers
  // keep a trailing .0 so that they still read as floating point, and NaN and both infinities
  // become null because JSON has no literal for them.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},         {2.0, "2.0"},       {0.0, "0.0"},
      {1500000.0, "1500000.0"}, {12.5, "12.5"}, {0.00001, "0.00001"},
      {0.000001, "1e-6"},   {0.0000015, "1.5e-6"}, {1e16, "1e+16"},
      {1e15, "1000000000000000.0"}, {-2.5, "-2.5"}, {1.5e300, "1.5e+300"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.x), c.text) << c.text;
}

TEST(EngineJsonString, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  append_string(out, "q\"b\\t\tc\x01/\xc3\xa9\x7f\x1f\b\f\n\r");
  EXPECT_EQ(out, "\"q\\\"b\\\\t\\tc\\u0001/\xc3\xa9\x7f\\u001f\\b\\f\\n\\r\"");
}

TEST(EngineJsonWriter, NestedLayoutAndEmptyContainers) {
  PrettyWriter w;
  w.begin_object();
  w.string_field("run_id", "run-1");
  w.key("params");
  w.begin_object();
  w.end_object();
  w.key("metrics");
  w.begin_object();
  w.key("loss");
  w.begin_array();
  // An object inside an array is opened without a key. The writer itself supplies the commas, line
  // breaks and two spaces of indent per level, and it keeps an empty container on one line.
  w.begin_object();
  w.float_field("value", 0.5);
  w.uint_field("step", 3);
  w.end_object();
  w.end_array();
  w.end_object();
  const std::vector<std::string> none;
  w.write_string_list_field("tags", none);
  const std::vector<std::string> two{"a", "b"};
  w.write_string_list_field("names", two);
  w.write_optional_string_field("experiment_name", std::nullopt);
  w.write_optional_string_field("note", std::string("x"));
  w.write_end_time_field(std::nullopt);
  w.int_field("delta", -7);
  w.bool_field("ok", true);
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"run_id\": \"run-1\",\n"
            "  \"params\": {},\n"
            "  \"metrics\": {\n"
            "    \"loss\": [\n"
            "      {\n"
            "        \"value\": 0.5,\n"
            "        \"step\": 3\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"tags\": [],\n"
            "  \"names\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"experiment_name\": null,\n"
            "  \"note\": \"x\",\n"
            "  \"end_time_ms\": null,\n"
            "  \"delta\": -7,\n"
            "  \"ok\": true\n"
            "}");
}

TEST(EngineJsonWriter, ValueInfoListAndEndTime) {
  PrettyWriter w;
  w.begin_object();
  const std::vector<ValueInfo> infos{{"input", "float", {-1, 4}}};
  w.write_value_info_list_field("inputs", infos);
  // The largest 64-bit unsigned value must come out digit for digit; passing through a double
  // would round it, since a double holds whole numbers exactly only up to 2^53.
  w.write_end_time_field(std::uint64_t{18446744073709551615ull});
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"inputs\": [\n"
            "    {\n"
            "      \"name\": \"input\",\n"
            "      \"elem_type\": \"float\",\n"
            "      \"shape\": [\n"
            "        -1,\n"
            "        4\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"end_time_ms\": 18446744073709551615\n"
            "}");
  PrettyWriter top;
  top.begin_object();
  top.end_object();
  EXPECT_EQ(top.text(), "{}");
}

// The order of the entries in json_record matters as well as their names: the reader also accepts
// an array and fills the fields by position, so ["x", [], 1, 2.5] sets stage, tags, count and
// score in turn.
struct Meta {
  std::string stage;
  std::vector<std::string> tags;
  std::uint64_t count = 0;
  double score = 0.0;
  static constexpr auto json_record() {
    return verided::core::json::record<Meta>(
        "Meta", verided::core::json::required("stage", &Meta::stage),
        verided::core::json::required("tags", &Meta::tags),
        verided::core::json::required("count", &Meta::count),
        verided::core::json::required("score", &Meta::score));
  }
};

TEST(EngineJsonReader, RoundTripAndReadingRules) {
  PrettyWriter w;
  w.begin_object();
  w.string_field("stage", "Staging");
  const std::vector<std::string> tags{"b", "a\"\t"};
  w.write_string_list_field("tags", tags);
  w.uint_field("count", 9);
  w.float_field("score", 1e-7);
  w.end_object();
  // Whitespace after the closing brace is accepted, while any other character there is an error,
  // as the " x" case below shows.
  auto back = read<Meta>(w.text() + "\n\n \t");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->stage, "Staging");
  EXPECT_EQ(back->tags, tags);
  EXPECT_EQ(back->count, 9u);
  EXPECT_EQ(back->score, 1e-7);

  // Columns count from 1 and usually name the last character consumed: the duplicate key is
  // reported at 22, its closing quote, and -1 at 38, its digit. A wrongly typed map is reported at
  // 23, just before its brace at 24. Unknown keys are skipped and the integer 2 is accepted for a
  // double, but null is not, so a score written as null does not load again.
  const struct {
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {R"({"extra": {"deep": [1, 2]}, "stage": "x", "tags": [], "count": 1, "score": 2})", ""},
      {R"(["x", [], 1, 2.5])", ""},
      {w.text() + " x", "trailing characters at line 9 column 3"},
      {"\xef\xbb\xbf" + w.text(), "expected value at line 1 column 1"},
      {R"(["x", []])", "invalid length 2, expected struct Meta with 4 elements at line 1 column 9"},
      {R"({"stage": "x", "stage": "y"})", "duplicate field `stage` at line 1 column 22"},
      {R"({"stage": "x", "tags": [], "count": 1})", "missing field `score` at line 1 column 38"},
      {R"({"stage": 3, "tags": [], "count": 1, "score": 2})",
       "invalid type: integer `3`, expected a string at line 1 column 11"},
      {R"({"stage": "x", "tags": [], "count": -1, "score": 2})",
       "invalid value: integer `-1`, expected u64 at line 1 column 38"},
      {R"({"stage": "x", "tags": [], "count": 1.0, "score": 2})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 39"},
      {R"({"stage": "x", "tags": [], "count": 1, "score": null})",
       "invalid type: null, expected f64 at line 1 column 52"},
      {R"({"stage": "x", "tags": {}, "count": 1, "score": 2})",
       "invalid type: map, expected a sequence at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto r = read<Meta>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }

  // The brackets balance and sit under a key that Meta does not have, so depth is the only thing
  // wrong: the nesting limit holds for skipped values too.
  std::string deep = R"({"stage": "x", "tags": [], "count": 1, "score": 2, "extra": )";
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  auto r = read<Meta>(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace verided::ml::engine::json_doc
