/*
 * Pins the JSON form of a termination condition in both directions: what the writer emits, which
 * shapes the reader accepts, and the exact text and column of its refusals. The tests build
 * conditions through the TC factories and compare them with values returned by from_json, going
 * through two helpers, one for input that must parse and one for input that must fail. A condition
 * is an object with a kind and its args, and the args may come before the kind, so many cases
 * exist in both orders. The later tests cover the nesting limit and a full write, read and write
 * cycle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/record.hpp"
#include "workflow/termination.hpp"

using namespace verided;
using namespace verided::core;
using TC = workflow::TerminationCondition;

namespace {

// A failed parse is recorded as a non-fatal failure and a default condition is returned, so the
// caller's own comparison still runs and the rest of the test goes on. The input text goes into
// the message because many cases share this helper.
TC read(std::string_view text) {
  auto c = TC::from_json(text);
  EXPECT_TRUE(c.has_value()) << text << ": " << (c ? "" : c.error().to_string());
  return c ? std::move(*c) : TC();
}

// Input that parses yields "<read>", which matches none of the expected messages, so a case that
// is wrongly accepted fails its comparison instead of reading the error of a successful result.
std::string read_error(std::string_view text) {
  auto c = TC::from_json(text);
  return c ? "<read>" : c.error().to_string();
}

// A record holding a condition, as a cycle group of a definition does.
struct Holder {
  std::string name;
  // The optional entry lets a record omit the condition; the key is then absent rather than
  // refused as a missing field.
  std::optional<TC> termination;
  static constexpr auto json_record() {
    return json::record<Holder>("Holder", json::required("name", &Holder::name),
                                json::optional("termination", &Holder::termination));
  }
};

}  // namespace

// The strings are compared byte for byte, so key order, the lack of spaces and number formatting
// are all part of the format. The tolerance 2 must come out as 2.0, and the largest 64-bit timeout
// must keep all its digits, which a trip through a double would lose.
TEST(TerminationJson, WritesTheCompactAdjacentlyTaggedForm) {
  struct Case {
    TC condition;
    const char* json;
  };
  const Case cases[] = {
      {TC::timeout(5000), R"({"kind":"timeout","args":{"elapsed_ms":5000}})"},
      {TC::negate(TC::callback("done")),
       R"({"kind":"not","args":{"kind":"callback","args":{"name":"done"}}})"},
      {TC::field_compare("check", "result.score", workflow::ComparisonOp::Ge, 0.9),
       R"({"kind":"field_compare","args":{"node":"check","path":"result.score","op":"ge","value":0.9}})"},
      {TC::field_compare("n", "p", workflow::ComparisonOp::InList, Array{1, "a\"b", ValueMap{{"k", Value()}}}),
       R"({"kind":"field_compare","args":{"node":"n","path":"p","op":"in_list","value":[1,"a\"b",{"k":null}]}})"},
      {TC::converged("n", "p", 0.5, 3),
       R"({"kind":"converged","args":{"node":"n","path":"p","tolerance":0.5,"window":3}})"},
      {TC::converged("n", "p", 2, 4),
       R"({"kind":"converged","args":{"node":"n","path":"p","tolerance":2.0,"window":4}})"},
      {TC::converged("n", "p", std::numeric_limits<double>::infinity(), 4),
       R"({"kind":"converged","args":{"node":"n","path":"p","tolerance":null,"window":4}})"},
      {TC::all({}), R"({"kind":"all","args":[]})"},
      {TC::any({TC::timeout(std::numeric_limits<std::uint64_t>::max()), TC::callback("x")}),
       R"({"kind":"any","args":[{"kind":"timeout","args":{"elapsed_ms":18446744073709551615}},{"kind":"callback","args":{"name":"x"}}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.condition.to_json(), c.json);
    // write_json must append to the caller's string. The prefix would vanish if it cleared or
    // overwrote the buffer, which the to_json check alone could not show.
    std::string out = "prefix:";
    c.condition.write_json(out);
    EXPECT_EQ(out, std::string("prefix:") + c.json);
  }
  // A non-finite tolerance is written as null, which does not read back.
  EXPECT_EQ(read_error(cases[6].json),
            "invalid type: null, expected f64 at line 1 column 66");
}

// Every text here must give the same value as the matching factory call, whatever the key order,
// the spacing or the choice between object and array form.
TEST(TerminationJson, ReadsEveryAcceptedShape) {
  const TC timeout10 = TC::timeout(10);
  EXPECT_EQ(read(R"({"kind":"timeout","args":{"elapsed_ms":10}})"), timeout10);
  EXPECT_EQ(read(R"({"args": {"elapsed_ms": 10}, "kind": "timeout"})"), timeout10);
  // The array form is positional: the kind comes first, then the args.
  EXPECT_EQ(read(R"(["timeout", {"elapsed_ms": 10}])"), timeout10);
  EXPECT_EQ(read(R"({"args":{"name":"stop"},"kind":"callback"})"), TC::callback("stop"));
  EXPECT_EQ(read(R"({"kind":"all","args":[]})"), TC::all({}));
  // The operator may also be written as a map from its name to null. The args object also lists
  // its keys in reverse, so its fields are matched by name and not by position.
  EXPECT_EQ(read(R"({"kind":"field_compare","args":{"value":{"a":[1,2]},"op":{"contains":null},"path":"p","node":"n"}})"),
            TC::field_compare("n", "p", workflow::ComparisonOp::Contains, ValueMap{{"a", Array{1, 2}}}));
  // An integer is accepted for the tolerance and becomes 1.0, and 4294967295 is the largest window
  // that fits in 32 bits. One more is refused in the next test.
  EXPECT_EQ(read(R"({"kind":"converged","args":{"node":"n","path":"p","tolerance":1,"window":4294967295}})"),
            TC::converged("n", "p", 1.0, 4294967295u));
  // Nested conditions buffered before their kind is known.
  EXPECT_EQ(read(R"({"args":{"args":[{"args":{"name":"a"},"kind":"callback"}],"kind":"any"},"kind":"not"})"),
            TC::negate(TC::any({TC::callback("a")})));

  // The record reader takes a condition where a record holds one.
  auto holder = json::read<Holder>(R"({"name":"g","termination":["timeout",{"elapsed_ms":10}]})");
  // This has to be fatal, since the next line dereferences the result.
  ASSERT_TRUE(holder.has_value()) << holder.error().to_string();
  EXPECT_EQ(holder->termination, timeout10);
  // The same condition is read from a document already in memory instead of text, so this path
  // must agree with the text reader.
  auto from_doc = TC::from_json_value(json::Json(json::JsonObject{
      {"kind", json::Json("timeout")}, {"args", json::Json(json::JsonObject{{"elapsed_ms", json::Json(10)}})}}));
  ASSERT_TRUE(from_doc.has_value());
  EXPECT_EQ(*from_doc, timeout10);
}

// Columns count from 1 and show how far the reader had got. A bad scalar is reported at its last
// character: the -1 for elapsed_ms ends at column 41. A container of the wrong type is reported
// before its bracket is consumed: the list given to timeout starts at column 26, yet the error
// says 25. A repeated key is reported at the closing quote of its second use, and a missing one at
// the closing brace.
TEST(TerminationJson, RefusalsUseTheReaderMessagesAndPositions) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"kind":"timeout"})", "missing field `args` at line 1 column 18"},
      {R"({"args":{"elapsed_ms":1}})", "missing field `kind` at line 1 column 25"},
      {R"({"kind":"timeout","kind":"all","args":[]})", "duplicate field `kind` at line 1 column 24"},
      {R"({"kind":"all","args":[],"args":[]})", "duplicate field `args` at line 1 column 30"},
      {R"({"kind":"until","args":{}})",
       "unknown variant `until`, expected one of `field_compare`, `converged`, `timeout`, `all`, "
       "`any`, `not`, `callback` at line 1 column 15"},
      {R"({"kind":"callback","args":{"name":"x"},"note":"y"})",
       "unknown field `note`, expected `kind` or `args` at line 1 column 45"},
      {R"({"kind":"callback","args":{"name":"x","extra":1}})",
       "unknown field `extra`, expected `name` at line 1 column 45"},
      {R"({"kind":"converged","args":["n","p",0.5,3]})",
       "invalid type: sequence, expected struct variant TerminationCondition::Converged at line 1 column 27"},
      {R"({"kind":"timeout","args":[10]})",
       "invalid type: sequence, expected struct variant TerminationCondition::Timeout at line 1 column 25"},
      {R"({"kind":"timeout","args":{"elapsed_ms":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 41"},
      {R"({"kind":"converged","args":{"node":"n","path":"p","tolerance":1,"window":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 83"},
      {R"({"kind":"converged","args":{"node":"n","path":"p","tolerance":"x","window":2}})",
       "invalid type: string \"x\", expected f64 at line 1 column 65"},
      {R"({"kind":"field_compare","args":{"node":"n","path":"p","op":"like","value":1}})",
       "unknown variant `like`, expected one of `eq`, `ne`, `gt`, `ge`, `lt`, `le`, `contains`, "
       "`in_list` at line 1 column 65"},
      {R"({"kind":"field_compare","args":{"node":"n","path":"p","op":"eq"}})",
       "missing field `value` at line 1 column 64"},
      {R"({"kind":"field_compare","args":{"node":1,"path":"p","op":"eq","value":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 40"},
      {R"({"kind":"callback","args":{"name":"x","name":"y"}})", "duplicate field `name` at line 1 column 44"},
      {R"({"kind":5,"args":[]})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"all","args":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
      {R"(["timeout"])",
       "invalid length 1, expected adjacently tagged enum TerminationCondition at line 1 column 11"},
      {R"([])", "invalid length 0, expected adjacently tagged enum TerminationCondition at line 1 column 2"},
      {R"(["timeout",{"elapsed_ms":1},3])", "trailing characters at line 1 column 29"},
      {R"("timeout")",
       "invalid type: string \"timeout\", expected adjacently tagged enum TerminationCondition at "
       "line 1 column 9"},
      {R"({"kind":"not","args":{"kind":"timeout","args":{"elapsed_ms":1}})", "EOF while parsing an object at line 1 column 63"},
      {R"({"kind":"all","args":[]} x)", "trailing characters at line 1 column 26"},
      // A buffered payload that fails is reported after the whole condition.
      {R"({"args":{"elapsed_ms":"1"},"kind":"timeout"})",
       "invalid type: string \"1\", expected u64 at line 1 column 44"},
  };
  // Each failure prints its input, since the loop gives no other hint of which case broke.
  for (const Case& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

TEST(TerminationJson, NestingIsBoundedByTheReaderDepth) {
  // Builds n "not" objects around one timeout, kind first. The text nests n + 2 objects deep,
  // because the timeout and its args add one level each.
  auto nots = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += R"({"kind":"not","args":)";
    text += R"({"kind":"timeout","args":{"elapsed_ms":1}})";
    for (int i = 0; i < n; ++i) text += '}';
    return text;
  };
  // 125 nots, then the timeout and its args: 127 nested objects, the most the reader takes.
  TC deep = read(nots(125));
  // The condition depth is 126, one less than the 127 JSON objects, because the args object of the
  // timeout is not a condition of its own. The limit of 1000 is high enough not to cap the result.
  EXPECT_EQ(workflow::termination_depth(deep, 1000), 126u);
  EXPECT_EQ(deep.to_json(), nots(125));
  // One more "not" makes 128 nested objects. Only the first 24 characters are compared, which is
  // the message without its position.
  EXPECT_EQ(read_error(nots(126)).substr(0, 24), "recursion limit exceeded");
  // Args first all the way down: each level is read from its buffer, still within bounds.
  auto args_first = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += R"({"args":)";
    text += R"({"args":{"elapsed_ms":1},"kind":"timeout"})";
    for (int i = 0; i < n; ++i) text += R"(,"kind":"not"})";
    return text;
  };
  // Key order must not change the result or the limit: the same 125 levels give an equal
  // condition, and 126 are refused here as well.
  EXPECT_EQ(read(args_first(125)), deep);
  EXPECT_EQ(read_error(args_first(126)).substr(0, 24), "recursion limit exceeded");
}

// The tree mixes values that are easy to lose in text: a non-ASCII letter, a newline, an empty
// path, a negative zero, a very large double, and an integer beside a fraction in one array.
TEST(TerminationJson, WrittenFormReadsBackEqual) {
  const TC condition = TC::any({
      TC::all({TC::field_compare("a", "x.y", workflow::ComparisonOp::Eq, ValueMap{{"k", Array{1, 2.5, "s", Value()}}}),
               TC::converged("b", "v", 0.001, 5)}),
      TC::negate(TC::callback("stop\u00e9\n")),
      TC::timeout(0),
      TC::field_compare("c", "", workflow::ComparisonOp::Ne, -0.0),
      TC::field_compare("c", "", workflow::ComparisonOp::Lt, 1e300),
  });
  auto back = TC::from_json(condition.to_json());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, condition);
  // Writing the value that was read must reproduce the first text exactly, which checks the
  // written form in addition to equality of the values.
  EXPECT_EQ(back->to_json(), condition.to_json());
}
