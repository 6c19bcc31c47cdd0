// The wire form of caller events: conversion from the run's events, the JSON writer and
// the reader with its standard messages.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/value.hpp"
#include "pellix/executor/caller_event.hpp"

namespace verided::pellix::executor {
namespace {

using core::json::Json;
using llm::AgentError;

// Pins the JSON text of caller events in both directions. A CallerEvent goes through
// CallerEventWire::from_event and to_json_text and must equal a literal string, and
// read_caller_event must turn that string back into an equal wire event. The reader is then tried
// on input the writer does not produce: other member orders, fields left out, extra or repeated
// members, and the array form. wire_text joins conversion and writing for the first test. Refused
// input is judged by the text of its error.
std::string wire_text(CallerEvent event) { return to_json_text(CallerEventWire::from_event(event)); }

TEST(CallerEventWire, EventsAreWrittenTypeFirstInMemberOrder) {
  TaodResult result;
  result.final_response = "x";
  result.iterations = 2;
  // The repeated name must survive: the wire lists calls as they were made, not the set of tools
  // used.
  result.tool_calls = {"a", "a"};
  // Chosen to tell truncation from rounding: 1,999,900 microseconds must be written as 1999 ms,
  // where rounding would give 2000.
  result.elapsed = std::chrono::microseconds(1'999'900);
  result.prompt_tokens = 3;
  result.completion_tokens = 4;
  result.total_tokens = 7;
  const std::uint8_t raw[] = {0x01, 0x02};
  struct Case {
    CallerEvent event;
    std::string json;
  };
  // The arguments go in as b, a and are expected as a, b, since object keys are written sorted.
  // Bytes 0x01 0x02 become the base64 text "AQI=", infinity has no JSON number and becomes null,
  // and the whole double 2 keeps its fraction as 2.0.
  const std::vector<Case> cases = {
      {{CallerEvent::TextDelta{"Hi"}}, R"({"type":"text_delta","text":"Hi"})"},
      {{CallerEvent::ToolCallStart{"t", "c1", Json(core::json::JsonObject{{"b", Json(1)}, {"a", Json(nullptr)}})}},
       R"({"type":"tool_call_start","name":"t","id":"c1","arguments":{"a":null,"b":1}})"},
      {{CallerEvent::ToolCallDelta{"t", "c1", "{\"a", 3}},
       R"({"type":"tool_call_delta","index":3,"name":"t","id":"c1","arguments_delta":"{\"a"})"},
      {{CallerEvent::ToolCallDone{"t", "c1", core::Value(core::SharedBytes(std::string_view(reinterpret_cast<const char*>(raw), 2))), false}},
       R"({"type":"tool_call_done","name":"t","id":"c1","result":"AQI=","is_error":false})"},
      {{CallerEvent::ToolCallDone{"t", "c1", core::Value(std::numeric_limits<double>::infinity()), true}},
       R"({"type":"tool_call_done","name":"t","id":"c1","result":null,"is_error":true})"},
      {{CallerEvent::IterationStart{1}}, R"({"type":"iteration_start","iteration":1})"},
      {{CallerEvent::Done{result}},
       R"({"type":"done","final_response":"x","iterations":2,"tool_calls":["a","a"],"elapsed_ms":1999,"prompt_tokens":3,"completion_tokens":4,"total_tokens":7,"finish_reason":"stop"})"},
      {{CallerEvent::BudgetExhausted{1.5, 2}}, R"({"type":"budget_exhausted","budget_usd":1.5,"consumed_usd":2.0})"},
      {{CallerEvent::Error{AgentError::max_iterations(5)}},
       R"({"type":"error","message":"max iterations reached: 5","code":"max_iterations"})"},
      {{CallerEvent::Error{AgentError::hook_blocked("no")}},
       R"({"type":"error","message":"hook blocked execution: no","code":null})"},
      {{CallerEvent::Error{AgentError::taod_timeout(12, 10)}},
       R"j({"type":"error","message":"TAOD loop timed out after 12ms (limit: 10ms)","code":"timeout"})j"},
  };
  for (const auto& c : cases) {
    // Compares whole strings, so a change of member order fails here even though the JSON would
    // mean the same.
    EXPECT_EQ(wire_text(c.event), c.json);
    // What is written reads back as the same wire event.
    auto back = read_caller_event(c.json);
    ASSERT_TRUE(back) << c.json << ": " << back.error().to_string();
    // The comparison is between wire events, not the original events, because conversion loses
    // detail: 1999 ms cannot give back the 1,999,900 microseconds.
    EXPECT_EQ(*back, CallerEventWire::from_event(c.event)) << c.json;
  }
}

TEST(CallerEventWire, ErrorCodesFollowTheKind) {
  struct Case {
    AgentError error;
    // nullopt stands for a kind without a code, which the writer shows as "code":null.
    std::optional<std::string_view> code;
  };
  // Codes do not simply repeat the factory names: configuration gives "config" and tool_execution
  // gives "tool_error". An LLM timeout has no code, although the loop's own timeout is written
  // with "timeout" in the test above.
  const std::vector<Case> cases = {
      {AgentError::configuration("x"), "config"},
      {AgentError::tool_not_found("x"), "tool_not_found"},
      {AgentError::tool_execution("x"), "tool_error"},
      {AgentError::memory("x"), "memory_error"},
      {AgentError::stream("x"), "stream_error"},
      {AgentError::network("x"), "network_error"},
      {AgentError::rate_limited(std::nullopt, "OpenAI"), "rate_limited"},
      {AgentError::llm_timeout("x", 1.0, 1), std::nullopt},
      {AgentError::other("x"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.error), c.code) << c.error.to_string();
}

TEST(CallerEventWire, ReadingAcceptsAnyOrderAndReportsWhatIsWrong) {
  // The token counts and finish_reason are left out here, and the read must still succeed with the
  // counts at zero.
  auto done = read_caller_event(R"({"type":"done","final_response":"x","iterations":1,"tool_calls":[],"elapsed_ms":5})");
  ASSERT_TRUE(done);
  // Refers into the variant held by done, so done must stay alive and unchanged while result is
  // used.
  const auto& result = std::get<CallerEventWire::Done>(done->kind);
  EXPECT_EQ(result.prompt_tokens, 0u);
  EXPECT_EQ(result.completion_tokens, 0u);
  EXPECT_TRUE(done->is_terminal());

  // The tag comes second, an unknown member is present and code is absent: the reader must find
  // the tag anywhere, skip "extra" and read the absent code as nullopt.
  auto error = read_caller_event(R"({"message":"m","type":"error","extra":1})");
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<CallerEventWire::Error>(error->kind), (CallerEventWire::Error{"m", std::nullopt}));

  EXPECT_FALSE(read_caller_event(R"({"type":"iteration_start","iteration":2})")->is_terminal());

  struct Bad {
    std::string json;
    std::string message_start;
  };
  // elapsed_ms is required, unlike the token counts above. A repeated member is refused rather
  // than letting the last one win, and an unknown tag is answered with the full list of known
  // ones.
  const std::vector<Bad> bad = {
      {R"({"type":"done","final_response":"x","iterations":1,"tool_calls":[]})", "missing field `elapsed_ms`"},
      {R"({"type":"text_delta","text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"type":"progress"})",
       "unknown variant `progress`, expected one of `text_delta`, `tool_call_start`, `tool_call_delta`, "
       "`tool_call_done`, `iteration_start`, `done`, `budget_exhausted`, `error`"},
  };
  for (const auto& b : bad) {
    auto read = read_caller_event(b.json);
    ASSERT_FALSE(read) << b.json;
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    // Text that the reader adds after the expected part does not matter.
    EXPECT_EQ(read.error().message.rfind(b.message_start, 0), 0u) << read.error().to_string();
  }
}

// The array form names the tag first and then the kind's fields in order; its errors point
// into the caller's own text.
TEST(CallerEventWireTest, ArrayFormReadsTagThenFields) {
  // Each pair holds an array text and the object text it must be written back as. The "done" row
  // stops after elapsed_ms, so the three counts become 0 and finish_reason becomes "stop"; the
  // "error" row stops after the message and gets a null code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["text_delta","hi"])", R"({"type":"text_delta","text":"hi"})"},
      {R"( [ "tool_call_delta" , 1, "search", "c1", "{\"q"] )",
       R"({"type":"tool_call_delta","index":1,"name":"search","id":"c1","arguments_delta":"{\"q"})"},
      {R"(["tool_call_start","s","c",{"b":1,"a":2}])",
       R"({"type":"tool_call_start","name":"s","id":"c","arguments":{"a":2,"b":1}})"},
      {R"(["done","x",2,["t"],40])",
       R"({"type":"done","final_response":"x","iterations":2,"tool_calls":["t"],"elapsed_ms":40,)"
       R"("prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"finish_reason":"stop"})"},
      {R"(["error","boom"])", R"({"type":"error","message":"boom","code":null})"},
      {R"(["budget_exhausted",10.0,0.5])", R"({"type":"budget_exhausted","budget_usd":10.0,"consumed_usd":0.5})"},
  };
  for (const auto& [text, written] : cases) {
    auto read = read_caller_event(text);
    ASSERT_TRUE(read) << text << ": " << read.error().to_string();
    // The writer gives the object form even for an event read from an array, so this also shows
    // that each position landed in the right field.
    EXPECT_EQ(to_json_text(*read), written);
  }
}

TEST(CallerEventWireTest, ArrayFormRefusals) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"(["progress",1])", "unknown variant `progress`"},
      {R"(["iteration_start"])", ""},
      {R"(["iteration_start",-1])", "-1"},
      {"[\"text_delta\",\n 5]", "line 2 column"},
      {R"(["text_delta","a","b"])", ""},
      {R"([])", ""},
  };
  for (const auto& [text, fragment] : bad) {
    auto read = read_caller_event(text);
    ASSERT_FALSE(read) << text;
    // Searches the rendered error rather than its message field, so the position counts as part of
    // the text.
    EXPECT_NE(read.error().to_string().find(fragment), std::string::npos) << read.error().to_string();
  }
}

}  // namespace
}  // namespace verided::pellix::executor
