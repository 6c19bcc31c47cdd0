/*
 * Checks the JSON forms of what a run reports: the kind of a caller event, the result record of a
 * finished run, and the tool results and roles of its conversation. A done event is read twice
 * from the same text, once for its kind and once for its result, and the writer puts the two
 * together again. Result records can be read as an object or as an array by position. Refusals are
 * compared by their full message.
 */
#include "pellix/agent/run_records.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pellix/llm/conversation.hpp"

namespace verided::pellix::agent {
namespace {

TEST(RunRecordsTest, DoneEventReadsWithDefaultsAndRoundTrips) {
  const std::string event =
      R"({"type":"done","final_response":"ok","iterations":3,"tool_calls":["search","read"],"elapsed_ms":1250})";
  auto kind = read_caller_event_kind(event);
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, CallerEventKind::Done);
  // The result reader gets the whole event, so it has to pass over `type`, which is no field of
  // the result.
  auto result = read_taod_result(event);
  ASSERT_TRUE(result) << result.error().to_string();
  // The last two values are the token counts the event leaves out. Total and finish reason are not
  // given here and take the defaults that the written form below shows as 0 and \"stop\".
  const TaodResultWire expected{"ok", 3, {"search", "read"}, 1250, 0, 0};
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(write_done_event(expected),
            R"({"type":"done","final_response":"ok","iterations":3,"tool_calls":["search","read"],)"
            R"("elapsed_ms":1250,"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"finish_reason":"stop"})");
  std::string plain;
  // This form has no `type` key. The total of 20 deliberately differs from 7 + 9 = 16, so a writer
  // or reader that recomputed it would be noticed.
  write(plain, TaodResultWire{"x", 0, {}, 0, 7, 9, 20});
  EXPECT_EQ(
      plain,
      R"({"final_response":"x","iterations":0,"tool_calls":[],"elapsed_ms":0,"prompt_tokens":7,)"
      R"("completion_tokens":9,"total_tokens":20,"finish_reason":"stop"})");
  // A cut run's record keeps its reason through the array form too.
  auto cut = read_taod_result(R"(["x",1,[],2,3,4,7,"max_iterations"])");
  ASSERT_TRUE(cut) << cut.error().to_string();
  EXPECT_EQ(cut->finish_reason, "max_iterations");
  // A record written before the total was carried reads with the sum as its total; one
  // that carries it keeps it.
  auto array = read_taod_result(R"(["x",1,[],2,3])");
  ASSERT_TRUE(array);
  // Five elements end at prompt_tokens = 3. The completion count falls back to 0, and the absent
  // total becomes 3 + 0 = 3.
  EXPECT_EQ(*array, (TaodResultWire{"x", 1, {}, 2, 3, 0, 3}));
  // Here the sum would be 3 + 4 = 7, but the seventh element gives a total, and a given total
  // wins.
  EXPECT_EQ(read_taod_result(R"(["x",1,[],2,3,4,20])")->total_tokens, 20u);
  EXPECT_EQ(read_taod_result(plain)->total_tokens, 20u);
  // The object form follows the same rule: without `total_tokens` the result is 7 + 9 = 16.
  EXPECT_EQ(read_taod_result(R"({"final_response":"x","iterations":0,"tool_calls":[],"elapsed_ms":0,)"
                             R"("prompt_tokens":7,"completion_tokens":9})")
                ->total_tokens,
            16u);
}

TEST(RunRecordsTest, ResultRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // 4294967296 is 2^32, one more than a u32 holds. A short array is refused with the full count of
  // eight, although five elements are enough to read, and a ninth element is reported as trailing
  // characters. The repeated key is found while reading, before the fields missing from the same
  // record are looked for.
  const std::vector<Case> cases = {
      {"no elapsed_ms", R"({"final_response":"ok","iterations":1,"tool_calls":[]})",
       "missing field `elapsed_ms`"},
      {"iterations past u32",
       R"({"final_response":"","iterations":4294967296,"tool_calls":[],"elapsed_ms":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative elapsed",
       R"({"final_response":"","iterations":0,"tool_calls":[],"elapsed_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"short array", R"(["x",1,[]])",
       "invalid length 3, expected struct TaodResultWire with 8 elements"},
      {"long array", R"(["x",1,[],2,3,4,7,"stop",8])", "trailing characters"},
      {"repeated key", R"({"final_response":"a","final_response":"b"})",
       "duplicate field `final_response`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_taod_result(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message);
  }
}

// Names and kinds are checked in both directions, so a change to one side of the mapping cannot go
// unnoticed for these kinds.
TEST(RunRecordsTest, EventKindsFollowTheTable) {
  const std::vector<std::pair<std::string, CallerEventKind>> kinds = {
      {"text_delta", CallerEventKind::TextDelta},
      {"tool_call_start", CallerEventKind::ToolCallStart},
      {"tool_call_delta", CallerEventKind::ToolCallDelta},
      {"tool_call_done", CallerEventKind::ToolCallDone},
      {"iteration_start", CallerEventKind::IterationStart},
      {"done", CallerEventKind::Done},
      {"budget_exhausted", CallerEventKind::BudgetExhausted},
      {"error", CallerEventKind::Error},
  };
  for (const auto& [name, kind] : kinds) {
    EXPECT_EQ(to_string(kind), name);
    // `type` is placed after another key to show that its position in the object does not matter.
    auto read = read_caller_event_kind(R"({"payload":1,"type":")" + name + "\"}");
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(*read, kind);
  }
  // Names are case-sensitive, and the message lists the variants in table order, so reordering the
  // table changes this text.
  const std::string expected =
      "unknown variant `Done`, expected one of `text_delta`, `tool_call_start`, `tool_call_delta`, "
      "`tool_call_done`, `iteration_start`, `done`, `budget_exhausted`, `error`";
  auto unknown = read_caller_event_kind(R"({"type":"Done"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, expected);
  // The lookup by bare name gives the same message as reading a whole event.
  EXPECT_EQ(caller_event_kind("Done").error(), expected);
  EXPECT_EQ(read_caller_event_kind(R"({"text":"hi"})").error().message, "missing field `type`");
}

// Tool results and roles travel inside conversation turns; their JSON form is the
// conversation's.
TEST(RunRecordsTest, ToolResultAndRoleForms) {
  // A null content is a value in its own right and satisfies the field. The unknown `ms` key is
  // skipped.
  auto null_content = llm::read_tool_result(
      R"({"call_id":"c1","tool_name":"t","content":null,"is_error":false,"ms":4})");
  ASSERT_TRUE(null_content);
  EXPECT_TRUE(null_content->content.is_null());
  // Unlike the token counts of a result, is_error has no default: leaving it out is an error.
  EXPECT_EQ(
      llm::read_tool_result(R"({"call_id":"c1","tool_name":"t","content":null})").error().message,
      "missing field `is_error`");
  auto array = llm::read_tool_result(R"(["c","t",{"k":1},true])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->is_error);
  EXPECT_EQ(llm::read_tool_result(R"(["c","t"])").error().message,
            "invalid length 2, expected struct ToolResult with 4 elements");

  llm::ToolResult bytes{"c", "t", core::Value::bytes("\x01\x02"), false};
  const std::string text = llm::to_json_text(bytes);
  EXPECT_EQ(text, R"({"call_id":"c","tool_name":"t","content":"AQI=","is_error":false})");
  auto back = llm::read_tool_result(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->content.is_string());  // bytes come back as their base64 text

  EXPECT_TRUE(llm::read_message_role("\"assistant\""));
  EXPECT_EQ(llm::read_message_role("\"Assistant\"").error().message,
            "unknown variant `Assistant`, expected one of `system`, `user`, `assistant`, `tool`");
}

}  // namespace
}  // namespace verided::pellix::agent
