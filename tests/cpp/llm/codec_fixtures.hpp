// What the provider codec tests share: one conversation that exercises every kind of turn
// (system prompt, user text and parts, an assistant turn with tool calls, a tool turn with
// a structured and a text result, a system turn) and every sampling field, and the golden
// body files it is compared with.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/json/reader.hpp"
#include "core/value.hpp"
#include "llm/chat_records.hpp"

namespace verided::llm::testing {

inline core::json::Json json(std::string_view text) {
  auto parsed = core::json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : core::json::Json{};
}

inline ConversationTurn turn(MessageRole role, std::string content) {
  ConversationTurn t;
  t.role = role;
  t.content = std::move(content);
  return t;
}

inline ToolCallRecord call(std::string id, std::string tool, std::string_view arguments) {
  return ToolCallRecord{ToolCallRequest{std::move(id), std::move(tool), json(arguments)},
                        std::nullopt};
}

inline ToolResult result(std::string call_id, std::string tool, core::Value content,
                         bool is_error = false) {
  return ToolResult{std::move(call_id), std::move(tool), std::move(content), is_error};
}

inline ToolDef weather_tool() {
  return ToolDef{
      "get_weather", "Current weather for a city",
      json(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})")};
}

// The full conversation; presence_penalty is NaN, so every codec must drop it.
inline LlmRequest sample_request(std::string model) {
  LlmRequest r;
  r.model = std::move(model);
  r.system_prompt = "Be brief.";
  r.messages.push_back(turn(MessageRole::User, "What is the weather in Paris?"));
  ConversationTurn assistant = turn(MessageRole::Assistant, "");
  assistant.tool_calls = {call("call_1", "get_weather", R"({"unit":"c","city":"Paris"})"),
                          call("call_2", "clock", "{}")};
  r.messages.push_back(std::move(assistant));
  ConversationTurn tool = turn(MessageRole::Tool, "not sent");
  tool.tool_results = {
      result("call_1", "get_weather", core::Value::from_json(json(R"({"temp":21})"))),
      result("call_2", "clock", core::Value::from_str("12:00"), true)};
  r.messages.push_back(std::move(tool));
  ConversationTurn parts = turn(MessageRole::User, "ignored");
  parts.content_parts = {ContentPart{ContentPart::Text{"And this?"}},
                         ContentPart{ContentPart::Image{"image/png", "AAAA", std::nullopt}}};
  r.messages.push_back(std::move(parts));
  r.messages.push_back(turn(MessageRole::System, "Stay polite."));
  r.temperature = 0.5;
  r.max_tokens = 256;
  r.seed = -7;
  r.frequency_penalty = 0.25;
  r.presence_penalty = std::numeric_limits<double>::quiet_NaN();
  r.top_k = 40;
  r.n = 1;
  r.logit_bias = std::map<std::string, std::int32_t>{{"50256", -100}};
  r.tools = std::vector<ToolDef>{weather_tool()};
  r.tool_choice = ToolChoice{ToolChoice::Kind::Auto, {}};
  r.response_format =
      ResponseFormat{ResponseFormat::JsonSchema{"weather", json(R"({"type":"object"})"), true}};
  return r;
}

// The golden body, without the one line break that ends the file.
inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(VERIDED_LLM_GOLDEN_DIR) + "/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace verided::llm::testing
