// The reading rules every planning record shares, shown on the plan edge and node state
// and on a small record of each scalar kind: accepted shapes, refusal texts and the line
// and column at which reading stopped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "pellix/l3/plan.hpp"

namespace verided::pellix::agents {
namespace {

namespace j = core::json;
using l3::EdgeType;
using l3::PlanEdge;
using l3::PlanNodeState;

// Every scalar and container kind the planning records use.
struct RulesProbe {
  // Has the same C++ type as total but is read by read_usize, so its refusals say usize where
  // those of total say u64.
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  // A repeated key inside the map is accepted and the later value stays.
  std::unordered_map<std::string, std::string> tags;
  std::vector<std::string> items;
  // May be absent or null in the object form. In the array form its place must still be filled,
  // with null if there is no id.
  std::optional<core::Uuid> id;
  // Accepts an integer as well as a fraction, but not a quoted number.
  double ratio = 0;
  static constexpr auto json_record() {
    using R = RulesProbe;
    // The order of this list is the order of the values in the array form, so moving an entry
    // changes which position fills which member. Replacing the reader of count changes the type
    // named in its refusals, not where the value is stored.
    return j::record<R>("RulesProbe", j::with_reader(j::required("count", &R::count), &j::read_usize),
                        j::required("total", &R::total), j::required("tags", &R::tags),
                        j::required("items", &R::items), j::optional_member("id", &R::id),
                        j::required("ratio", &R::ratio));
  }
};

// The rendered refusal ("<message> at line L column C"), or "ok".
template <class T>
std::string outcome(std::string_view text) {
  auto r = j::read<T>(text);
  return r ? "ok" : r.error().to_string();
}

// A text to read and the full outcome expected, position included.
struct Row {
  std::string text;
  std::string expected;
};

TEST(RecordReadingRules, RecordShapes) {
  const Row rows[] = {
      {R"({"from":"a","note":{"x":[1,{"y":null}]},"to":"b","edge_type":"CoStart"})", "ok"},
      {R"(["a","b","DataDependency"])", "ok"},
      {R"(["a","b"])", "invalid length 2, expected struct PlanEdge with 3 elements at line 1 column 9"},
      {R"(["a","b","CoStart","x"])", "trailing characters at line 1 column 20"},
      {R"(["a","b","CoStart",])", "trailing comma at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct PlanEdge at line 1 column 1"},
      {R"("a")", "invalid type: string \"a\", expected struct PlanEdge at line 1 column 3"},
      {R"({"from":"a","from":"b"})", "duplicate field `from` at line 1 column 18"},
      {R"({"to":"b","edge_type":"CoStart"})", "missing field `from` at line 1 column 32"},
      {R"({"from":"a","edge_type":"CoStart"})", "missing field `to` at line 1 column 34"},
      {"{\n  \"from\": \"a\",\n  \"to\": 5\n}", "invalid type: integer `5`, expected a string at line 3 column 9"},
      {R"({"from":"a","to":"b","edge_type":"data_dependency"})",
       "unknown variant `data_dependency`, expected one of `DataDependency`, `CompletionDependency`, `CoStart` "
       "at line 1 column 50"},
      {R"({"from":"a","to":"b","edge_type":{"CoStart":null}})", "ok"},
      {R"({"from":"a","to":"b","edge_type":{"CoStart":{}}})",
       "invalid type: map, expected unit at line 1 column 44"},
      {R"({"from":"a","to":"b","edge_type":7})", "expected value at line 1 column 34"},
      {R"({"from":"a","to":"b","edge_type":"CoStart","note":[1,}]})", "expected value at line 1 column 54"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome<PlanEdge>(row.text), row.expected) << row.text;

  const PlanEdge co_start{"a", "b", EdgeType::CoStart};
  // Row 0 carries an unknown nested note, and the edge read from it must equal one built without
  // it. This relies on that row staying first.
  EXPECT_EQ(*j::read<PlanEdge>(rows[0].text), co_start);
  EXPECT_EQ(*j::read<PlanEdge>(R"(["a","b","CoStart"])"), *j::read<PlanEdge>(R"({"to":"b","from":"a","edge_type":"CoStart"})"));
}

TEST(RecordReadingRules, ExternallyTaggedUnions) {
  // A bare name works for a variant without members, and an object must hold exactly one variant:
  // after {"Pending":null the comma at character 16 is refused. A bad name is reported at its
  // closing quote, so the object form is one column further on than the string. Failed takes its
  // error by name or by position. An empty array for it closes at character 12 and is refused
  // there, while a number is refused as neither form.
  const Row rows[] = {
      {R"("Pending")", "ok"},
      {R"({"Pending":null})", "ok"},
      {R"({"Pending":0})", "invalid type: integer `0`, expected unit at line 1 column 12"},
      {R"("Completed")", "invalid type: unit variant, expected struct variant at line 1 column 11"},
      {R"({"Pending":null,"Ready":null})", "expected value at line 1 column 16"},
      {R"("pending")",
       "unknown variant `pending`, expected one of `Pending`, `Ready`, `Running`, `Completed`, `Failed`, `Skipped` "
       "at line 1 column 9"},
      {R"({"pending":null})",
       "unknown variant `pending`, expected one of `Pending`, `Ready`, `Running`, `Completed`, `Failed`, `Skipped` "
       "at line 1 column 10"},
      {"{}", "expected value at line 1 column 2"},
      {"[]", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"12", "expected value at line 1 column 1"},
      {R"({5:null})", "key must be a string at line 1 column 2"},
      {R"({"Failed":{"error":"boom"}})", "ok"},
      {R"({"Failed":["boom"]})", "ok"},
      {R"({"Failed":[]})", "invalid length 0, expected struct variant PlanNodeState::Failed with 1 element at line 1 column 12"},
      {R"({"Failed":5})", "invalid type: integer `5`, expected struct variant PlanNodeState::Failed at line 1 column 11"},
      {R"({"Completed":{}})", "missing field `output` at line 1 column 15"},
      {R"({"Skipped":{"reason":"r","reason":"s"}})", "duplicate field `reason` at line 1 column 33"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome<PlanNodeState>(row.text), row.expected) << row.text;

  // Spaces around the name, colon and null make no difference to the value.
  EXPECT_EQ(*j::read<PlanNodeState>(R"("Pending")"), *j::read<PlanNodeState>(R"({ "Pending" : null })"));
  EXPECT_EQ(*j::read<PlanNodeState>(R"({"Failed":["boom"]})"), (PlanNodeState{PlanNodeState::Failed{"boom"}}));
  // Any-value members hold a tree whose objects are in ascending member order.
  auto completed = j::read<PlanNodeState>(R"({"Completed":{"output":{"b":1,"a":{"d":2,"c":3,"d":4}}}})");
  ASSERT_TRUE(completed);
  // The inner object gives d twice, as 2 and then 4. A free-form value keeps the later one, where
  // a record member given twice would be refused.
  EXPECT_EQ(j::to_text(std::get<PlanNodeState::Completed>(completed->value).output), R"({"a":{"c":3,"d":4},"b":1})");
}

TEST(RecordReadingRules, ScalarsMapsAndLists) {
  // Supplies the required members other than count, without a trailing comma or brace, so a row
  // can put count in front and close the object. Rows that test one of these members are written
  // out in full instead, to avoid giving it twice.
  const std::string base = R"("total":1,"tags":{},"items":[],"ratio":1)";
  // A negative whole number is the right type with a bad value, whereas 1.5 and 1e2 are floating
  // point and so the wrong type, even though 1e2 equals 100. The largest count accepted here is
  // 2^64 - 1. A wrong container is reported at the character before it: for tags that is the
  // colon, column 28. In the array [0,1,{},[],2.5] the last value falls in the place of id, as
  // positions are not shifted for an optional member.
  const Row rows[] = {
      {R"({"count":0,)" + base + "}", "ok"},
      {R"({"count":-1,)" + base + "}", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"count":1.5,)" + base + "}", "invalid type: floating point `1.5`, expected usize at line 1 column 12"},
      {R"({"count":1e2,)" + base + "}", "invalid type: floating point `100.0`, expected usize at line 1 column 12"},
      {R"({"count":"1",)" + base + "}", "invalid type: string \"1\", expected usize at line 1 column 12"},
      {R"({"total":-2,"count":0,"tags":{},"items":[],"ratio":1})",
       "invalid value: integer `-2`, expected u64 at line 1 column 11"},
      {R"({"count":18446744073709551615,)" + base + "}", "ok"},
      {R"({"count":0,"total":1,"tags":[],"items":[],"ratio":1})",
       "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"count":0,"total":1,"tags":{},"items":{},"ratio":1})",
       "invalid type: map, expected a sequence at line 1 column 39"},
      {R"({"count":0,"total":1,"tags":{},"items":[true],"ratio":1})",
       "invalid type: boolean `true`, expected a string at line 1 column 44"},
      {R"({"count":0,"total":1,"tags":{},"items":[],"ratio":"x"})",
       "invalid type: string \"x\", expected f64 at line 1 column 53"},
      {R"({"count":0,"id":5,)" + base + "}", "invalid type: integer `5`, expected a formatted UUID string at line 1 column 17"},
      {R"({"count":0,"id":null,)" + base + "}", "ok"},
      {R"({"count":0,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)" + base + "}", "ok"},
      {R"([0,1,{},[],null,2.5])", "ok"},
      {R"([0,1,{},[],2.5])", "invalid type: floating point `2.5`, expected a formatted UUID string at line 1 column 14"},
      {R"([0,1,{},[]])", "invalid length 4, expected struct RulesProbe with 6 elements at line 1 column 11"},
  };
  for (const auto& row : rows) EXPECT_EQ(outcome<RulesProbe>(row.text), row.expected) << row.text;

  // Gathers the lenient cases in one value: a repeated tag key, a whole number for ratio and no id
  // at all.
  auto probe = j::read<RulesProbe>(R"({"count":3,"total":4,"tags":{"k":"a","k":"b"},"items":["x"],"ratio":2})");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->tags.at("k"), "b");
  EXPECT_EQ(probe->ratio, 2.0);
  EXPECT_FALSE(probe->id);
}

TEST(RecordReadingRules, NestingLimit) {
  // Puts the given number of arrays inside two objects, so the depth reached is that number plus
  // two.
  auto nested = [](int arrays) {
    return R"({"Completed":{"output":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
  };
  // Two objects plus 125 arrays make 127 open levels.
  EXPECT_EQ(outcome<PlanNodeState>(nested(125)), "ok");
  // One more array makes 128 levels. The text before the first bracket is 23 characters long, so
  // the 126th bracket is character 23 + 126 = 149, and reading stops on it.
  EXPECT_EQ(outcome<PlanNodeState>(nested(126)), "recursion limit exceeded at line 1 column 149");
}

}  // namespace
}  // namespace verided::pellix::agents
