// The delegate's answer text and the research result's JSON form.
#include "pellix/agents/engine_setup/delegate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace verided::pellix::agents {
namespace {

TEST(DelegateAnswer, ReadsTheObjectAndArrayForms) {
  // The outputs arrive as b, a and are dumped as a, b, so key order is not kept. A cost written as
  // an integer is accepted as a double.
  auto a = read_delegate_result(R"({"outputs": {"b": 1, "a": 2}, "cost_usd": 0, "success": true})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(core::json::Json(a->outputs).dump(), "{\"a\":2,\"b\":1}");
  EXPECT_EQ(a->cost_usd, 0.0);
  EXPECT_TRUE(a->success);
  // Blanks around the object and the unknown field "note" are tolerated.
  auto b = read_delegate_result(R"( {"outputs": {}, "cost_usd": 1.5, "success": false, "note": "x"} )");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->success);
  EXPECT_EQ(b->cost_usd, 1.5);
  // The array form has no names, so position decides: outputs, cost, success.
  auto c = read_delegate_result(R"([{}, 0.25, true])");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cost_usd, 0.25);
}

TEST(DelegateAnswer, RefusesWhatIsNoResult) {
  struct Case {
    const char* text;
    const char* prefix;
  };
  // Fields have no defaults and types are not converted: the string "1" is no cost and the integer
  // 1 is no boolean. A repeated field is refused even when both values agree, and so is text after
  // the closing brace.
  const Case cases[] = {
      {R"({"outputs": null, "cost_usd": 1, "success": true})", "invalid type: null, expected a map"},
      {R"({"outputs": []   , "cost_usd": 1, "success": true})", "invalid type: sequence, expected a map"},
      {R"({"success": true})", "missing field `outputs`"},
      {R"({"outputs": {}, "success": true})", "missing field `cost_usd`"},
      {R"({"outputs": {}, "cost_usd": "1", "success": true})", "invalid type: string \"1\", expected f64"},
      {R"({"outputs": {}, "cost_usd": 1, "success": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"outputs": {}, "outputs": {}, "cost_usd": 1, "success": true})", "duplicate field `outputs`"},
      {R"({"outputs": {}, "cost_usd": 1, "success": true} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = read_delegate_result(c.text);
    ASSERT_FALSE(r) << c.text;
    // rfind with position 0 matches at the start or not at all, so this is a prefix test.
    EXPECT_EQ(r.error().to_string().rfind(c.prefix, 0), 0u) << r.error().to_string();
    // The inputs are single lines, so the line is fixed while the column is left open.
    EXPECT_NE(r.error().to_string().find(" at line 1 column "), std::string::npos) << r.error().to_string();
  }
}

TEST(ResearchResultJson, RoundTrips) {
  const ResearchResult r{{"a", "é\"q"}, {}, "s"};
  const std::string text = research_result_json(r);
  // The quote is escaped, the accented letter is written as it is, and the fields keep this order.
  EXPECT_EQ(text, "{\"sources\":[\"a\",\"é\\\"q\"],\"findings\":[],\"synthesis\":\"s\"}");
  auto back = read_research_result(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sources, r.sources);
  EXPECT_EQ(back->synthesis, "s");
  auto array = read_research_result(R"([["x"], ["y"], "z"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->findings, std::vector<std::string>{"y"});
  // A missing list is an error and is not read as an empty one.
  auto missing = read_research_result(R"({"sources": [], "synthesis": "s"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string().rfind("missing field `findings`", 0), 0u);
}

}  // namespace
}  // namespace verided::pellix::agents
