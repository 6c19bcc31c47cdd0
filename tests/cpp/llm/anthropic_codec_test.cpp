// The Anthropic Messages wire format: direct, Bedrock and Vertex bodies byte for byte
// against golden files, the rules for system text, structured output and tool choice, the
// reply decoder and streamed events.
#include "llm/anthropic.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "llm/sampling_finiteness.hpp"
#include "observability/diag.hpp"

namespace verided::llm {
namespace {

using anthropic::AnthropicVariant;
using testing::golden;
using testing::json;
using testing::sample_request;

TEST(AnthropicRequest, FullConversationMatchesTheGoldenBodies) {
  auto sink = observability::CaptureSink::install();
  const LlmRequest request = sample_request("claude-sonnet-4-6");
  EXPECT_EQ(anthropic::build_request(request).dump(), golden("anthropic_messages.json"));
  EXPECT_EQ(anthropic::build_cloud_request(request, AnthropicVariant::Direct).dump(),
            golden("anthropic_messages.json"));
  EXPECT_EQ(anthropic::build_cloud_request(request, AnthropicVariant::Bedrock).dump(),
            golden("anthropic_bedrock.json"));

  LlmRequest loose = request;
  loose.response_format =
      ResponseFormat{ResponseFormat::JsonSchema{"weather", json(R"({"type":"object"})"), false}};
  loose.tool_choice = ToolChoice{ToolChoice::Kind::Required, {}};
  EXPECT_EQ(anthropic::build_cloud_request(loose, AnthropicVariant::Vertex).dump(),
            golden("anthropic_vertex.json"));
  // The messages format has no penalties: nothing was dropped, so nothing was logged.
  EXPECT_TRUE(sink->events_for(sampling_finiteness::kTarget).empty());
  sink->uninstall();
}

TEST(AnthropicRequest, DefaultsAndSystemInstructionRules) {
  LlmRequest r;
  r.model = "claude-haiku";
  ConversationTurn empty_assistant = testing::turn(MessageRole::Assistant, "");
  ConversationTurn no_results = testing::turn(MessageRole::Tool, "x");
  ConversationTurn empty_results = testing::turn(MessageRole::Tool, "x");
  empty_results.tool_results = std::vector<ToolResult>{};
  ConversationTurn empty_parts = testing::turn(MessageRole::User, "not sent");
  empty_parts.content_parts = std::vector<ContentPart>{};
  r.messages = {testing::turn(MessageRole::System, "dropped"), empty_assistant, no_results,
                empty_results, empty_parts};
  r.temperature = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(
      anthropic::build_request(r).dump(),
      R"({"max_tokens":1024,"messages":[{"content":"","role":"assistant"},{"content":[],"role":"user"},)"
      R"({"content":[],"role":"user"}],"model":"claude-haiku"})");

  struct Case {
    std::optional<std::string> system;
    std::optional<ResponseFormat> format;
    std::optional<ToolChoice> choice;
    std::string want;  // the members after "model"
  };
  const ResponseFormat object{ResponseFormat::JsonObject{}};
  const ResponseFormat strict{ResponseFormat::JsonSchema{"out", json(R"({"b":1,"a":2})"), true}};
  const ResponseFormat loose{ResponseFormat::JsonSchema{"out", json(R"({"b":1,"a":2})"), false}};
  const Case cases[] = {
      {std::nullopt, object, std::nullopt, R"("system":"You must respond with valid JSON.")"},
      {"", object, std::nullopt, R"("system":"You must respond with valid JSON.")"},
      {"Hi.", object, std::nullopt, R"("system":"Hi.\n\nYou must respond with valid JSON.")"},
      {std::nullopt, loose, std::nullopt,
       R"("system":"You must respond with valid JSON matching the schema for `out`:\n{\"a\":2,\"b\":1}")"},
      {std::nullopt, strict, ToolChoice{ToolChoice::Kind::Auto, {}},
       R"("tool_choice":{"name":"out","type":"tool"},"tools":[{"description":"Output structured data as out","input_schema":{"a":2,"b":1},"name":"out"}])"},
      {std::nullopt, std::nullopt, ToolChoice{ToolChoice::Kind::Auto, {}},
       R"("tool_choice":{"type":"auto"})"},
      {std::nullopt, std::nullopt, ToolChoice{ToolChoice::Kind::None, {}},
       R"("tool_choice":{"type":"none"})"},
      {std::nullopt, std::nullopt, ToolChoice{ToolChoice::Kind::Function, "f"},
       R"("tool_choice":{"name":"f","type":"tool"})"},
  };
  for (const auto& c : cases) {
    LlmRequest q;
    q.model = "m";
    q.system_prompt = c.system;
    q.response_format = c.format;
    q.tool_choice = c.choice;
    EXPECT_EQ(anthropic::build_request(q).dump(),
              R"({"max_tokens":1024,"messages":[],"model":"m",)" + c.want + "}");
  }

  const auto headers = anthropic::auth_headers("sk-ant-1");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"x-api-key", "sk-ant-1"}));
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"anthropic-version", "2023-06-01"}));
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"content-type", "application/json"}));
}

TEST(AnthropicResponse, DecodesBlocksStopReasonAndUsage) {
  struct Case {
    std::string body;
    std::string content;
    std::size_t calls;
    FinishReason finish;
    TokenUsage usage;
  };
  const std::string tool_block = R"({"type":"tool_use","id":"t1","name":"lookup","input":{"q":1}})";
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo"}],"stop_reason":"end_turn"})",
       "Hello",
       0,
       FinishReason::Stop,
       {}},
      {R"({"content":[)" + tool_block + R"(],"stop_reason":"end_turn"})",
       "",
       1,
       FinishReason::ToolCall,
       {}},
      {R"({"content":[)" + tool_block + R"(],"stop_reason":"max_tokens"})",
       "",
       1,
       FinishReason::MaxIterations,
       {}},
      // A tool-use ending without a block is one unreadable call the loop tells the model.
      {R"({"content":[],"stop_reason":"tool_use"})", "", 1, FinishReason::ToolCall, {}},
      // No tool_use block is dropped: one without input has the empty object, one without a
      // text id that of its position.
      {R"({"content":[{"type":"text","text":"a"},{"type":"text"},{"type":"tool_use","id":"x","name":"n"},)"
       R"({"type":"tool_use","id":1,"name":"n","input":{}},"junk"],"stop_reason":7,"usage":{"input_tokens":12}})",
       "a",
       2,
       FinishReason::Unknown,  // a reason that is not a word is not read as a finished turn
       {12, 0, 12}},
      {R"({"usage":{"input_tokens":2,"output_tokens":3}})", "", 0, FinishReason::Stop, {2, 3, 5}},
      {R"({"usage":{"input_tokens":-2,"output_tokens":1.0}})", "", 0, FinishReason::Stop, {}},
      {"[1,2]", "", 0, FinishReason::Stop, {}},
  };
  for (const auto& c : cases) {
    auto response = anthropic::parse_response(c.body);
    ASSERT_TRUE(response.has_value()) << c.body;
    EXPECT_EQ(response->content, c.content) << c.body;
    EXPECT_EQ(response->tool_calls.size(), c.calls) << c.body;
    EXPECT_EQ(response->finish_reason, c.finish) << c.body;
    EXPECT_EQ(response->usage, c.usage) << c.body;
  }
  auto kept = anthropic::parse_response(
      R"({"content":[{"type":"tool_use","id":"x","name":"n"},{"type":"tool_use","id":1,"name":"n","input":{}},)"
      R"({"type":"tool_use","id":"y","input":{}}]})");
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->tool_calls.size(), 3u);
  EXPECT_EQ(kept->tool_calls[0], (ToolCallRequest{"x", "n", json("{}")}));
  EXPECT_EQ(kept->tool_calls[1], (ToolCallRequest{"toolu_1", "n", json("{}")}));
  EXPECT_EQ(kept->tool_calls[2], (ToolCallRequest{"y", "", json("{}"), "it names no tool"}));
  auto one = anthropic::parse_response(R"({"content":[)" + tool_block + "]}");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->tool_calls[0], (ToolCallRequest{"t1", "lookup", json(R"({"q":1})")}));

  const auto bad = core::json::parse("{\"content\":[");
  auto refused = anthropic::parse_response("{\"content\":[");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "serialization error: " + bad.error().to_string());
}

TEST(AnthropicStream, TextOfTextDeltasOnly) {
  struct Case {
    std::string data;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
       "Hi"},
      {R"(  {"type":"content_block_delta","delta":{"type":"text_delta","text":" there"}}  )",
       " there"},
      {R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})",
       std::nullopt},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})", std::nullopt},
      {R"({"type":"content_block_delta"})", std::nullopt},
      {R"({"type":"message_stop"})", std::nullopt},
      {R"({"type":"message_start","message":{}})", std::nullopt},
      {"   ", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(anthropic::parse_stream_event(c.data), c.text) << c.data;
}

}  // namespace
}  // namespace verided::llm
