// The chat wire forms: request documents of the three families (exact JSON text, members
// in key order) and decoding of their replies, with the edge cases of each.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "nodes/ai/llm_wire.hpp"

namespace verided::nodes::ai::llm_wire {
namespace {

using core::Value;
using core::ValueMap;

// Elements that `tool_definition_from_value` does not accept are left out, so the result can be
// shorter than the input and positions may shift. Callers check the size before relying on it.
std::vector<Json> tools_of(const core::Array& elements) {
  std::vector<Json> tools;
  for (const Value& e : elements)
    if (auto t = tool_definition_from_value(e)) tools.push_back(std::move(*t));
  return tools;
}

// Uses EXPECT because ASSERT returns without a value and so works only in void functions. After a
// parse failure the test goes on with a null document, and the message above it shows the text at
// fault.
Json parsed(std::string_view text) {
  auto doc = core::json::parse(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : Json();
}

TEST(LlmWireRequests, BodiesOfEachFamily) {
  // Two system messages, one at each end, show whether a family keeps them in place or gathers
  // them. The capitalised `Assistant` tests whether roles are matched exactly.
  const std::vector<ChatMessage> conversation{
      {"system", "A"}, {"user", "hi"}, {"assistant", "yo"}, {"Assistant", "cap"}, {"system", "B"}};
  // Of five elements two survive. The nested form has no name at its top level, the string is not
  // an object, and the last name is a number.
  const auto tools = tools_of(core::Array{
      ValueMap{{"name", "f"}},
      ValueMap{{"name", "g"}, {"description", "does g"}, {"parameters", ValueMap{{"type", "object"}}}},
      ValueMap{{"type", "function"}, {"function", ValueMap{{"name", "nested"}}}},
      Value("not a tool"),
      ValueMap{{"name", 3}}});
  ASSERT_EQ(tools.size(), 2u);
  const RequestOptions none;
  // The values are the temperature and then the token limit, by position.
  const RequestOptions both{0.5, 100};
  struct Row {
    std::string name;
    Json body;
    std::string expected;
  };
  // OpenAI keeps system messages where they stand, while Anthropic and Google lift them out and
  // join them with a newline as `A\nB`. Anthropic gets a limit of 4096 when none is given; the
  // other two leave the member out. For Google exactly `assistant` becomes `model`, so `Assistant`
  // goes out as `user`. A conversation of system messages alone leaves an empty list, not a
  // missing one.
  const std::vector<Row> rows{
      {"openai, no options", openai_request_body("gpt-x", conversation, tools, none),
       R"({"messages":[{"content":"A","role":"system"},{"content":"hi","role":"user"},{"content":"yo","role":"assistant"},{"content":"cap","role":"Assistant"},{"content":"B","role":"system"}],"model":"gpt-x","tools":[{"function":{"description":"","name":"f","parameters":{}},"type":"function"},{"function":{"description":"does g","name":"g","parameters":{"type":"object"}},"type":"function"}]})"},
      {"openai, options, no tools", openai_request_body("gpt-x", std::vector<ChatMessage>{{"user", "q"}}, {}, both),
       R"({"max_tokens":100,"messages":[{"content":"q","role":"user"}],"model":"gpt-x","temperature":0.5})"},
      {"anthropic", anthropic_request_body("claude-x", conversation, tools, none),
       R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"},{"content":"yo","role":"assistant"},{"content":"cap","role":"Assistant"}],"model":"claude-x","system":"A\nB","tools":[{"description":"","input_schema":{},"name":"f"},{"description":"does g","input_schema":{"type":"object"},"name":"g"}]})"},
      {"anthropic, system only", anthropic_request_body("claude-x", std::vector<ChatMessage>{{"system", "S"}}, {}, both),
       R"({"max_tokens":100,"messages":[],"model":"claude-x","system":"S","temperature":0.5})"},
      {"google", google_request_body(conversation, none),
       R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"},{"parts":[{"text":"yo"}],"role":"model"},{"parts":[{"text":"cap"}],"role":"user"}],"systemInstruction":{"parts":[{"text":"A\nB"}]}})"},
      {"google, system only with options", google_request_body(std::vector<ChatMessage>{{"system", "S"}}, both),
       R"({"contents":[],"generationConfig":{"maxOutputTokens":100,"temperature":0.5},"systemInstruction":{"parts":[{"text":"S"}]}})"},
  };
  // Comparing the text instead of the documents also fixes the member order and the way numbers
  // are written.
  for (const Row& row : rows) EXPECT_EQ(core::json::to_text(row.body), row.expected) << row.name;
}

// JSON has no way to write NaN, so the member stays in the body as null instead of being dropped
// or written as invalid text.
TEST(LlmWireRequests, NonFiniteTemperatureIsNullInEveryFamily) {
  const std::vector<ChatMessage> conversation{{"user", "q"}};
  const RequestOptions nan{std::numeric_limits<double>::quiet_NaN(), std::nullopt};
  EXPECT_EQ(*openai_request_body("m", conversation, {}, nan).find("temperature"), Json(nullptr));
  EXPECT_EQ(*anthropic_request_body("m", conversation, {}, nan).find("temperature"), Json(nullptr));
  EXPECT_EQ(*google_request_body(conversation, nan).find("generationConfig")->find("temperature"), Json(nullptr));
}

TEST(LlmWireReplies, OpenAiReplies) {
  // The second call has no `id` and is dropped, so two calls give one. The first has an object as
  // `arguments` where a string is expected, and it becomes `{}`. The missing finish reason reads
  // as `stop` and the missing usage as zero.
  auto reply = decode_openai_reply(parsed(
      R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":{"a":1}}},{"function":{"name":"g","arguments":"{}"}}]}}]})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "");
  EXPECT_EQ(reply->finish_reason, "stop");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].id, "c1");
  EXPECT_EQ(reply->tool_calls[0].name, "f");
  EXPECT_EQ(reply->tool_calls[0].arguments, "{}");
  EXPECT_EQ(reply->usage.total_tokens, 0);

  // An empty finish reason is kept, because the default stands in for a missing member only. The
  // total is taken as the provider states it: 9, although 1 + 2 is 3.
  reply = decode_openai_reply(parsed(
      R"({"choices":[{"finish_reason":"","message":{"content":"hi"}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":9}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->finish_reason, "");
  EXPECT_EQ(reply->usage.total_tokens, 9);
}

TEST(LlmWireReplies, AnthropicReplies) {
  // Text blocks are joined with a newline, and the block without a `type` still counts as text.
  // The bare string and the image are skipped. This usage has no total, so it is added up: 10 + 5
  // = 15. The tool input is handed on as JSON text.
  auto reply = decode_anthropic_reply(parsed(
      R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"n","input":{"x":[1]}},"junk",{"text":"b"},{"type":"image"}],"usage":{"input_tokens":10,"output_tokens":5}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "a\nb");
  EXPECT_EQ(reply->finish_reason, "end_turn");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].arguments, R"({"x":[1]})");
  EXPECT_EQ(reply->usage.total_tokens, 15);

  // The empty text block is left out, otherwise the content would begin with a newline. The input
  // count is already the largest 64-bit value, so adding 5 must stop at that limit; plain signed
  // addition would overflow, which is undefined. A tool call without `input` gets `{}`.
  reply = decode_anthropic_reply(parsed(
      R"({"content":[{"type":"text","text":""},{"type":"text","text":"b"},{"type":"tool_use","id":"t","name":"n"}],"stop_reason":"tool_use","usage":{"input_tokens":9223372036854775807,"output_tokens":5}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "b");
  EXPECT_EQ(reply->finish_reason, "tool_use");
  EXPECT_EQ(reply->tool_calls[0].arguments, "{}");
  EXPECT_EQ(reply->usage.total_tokens, INT64_MAX);
}

TEST(LlmWireReplies, GoogleReplies) {
  // Parts are joined with nothing between them, so `Hel` and `lo` make one word, and the number
  // among them is skipped. The stated total of 6 is kept although 2 + 3 is 5.
  auto reply = decode_google_reply(parsed(
      R"({"candidates":[{"content":{"parts":[{"text":"Hel"},7,{"text":"lo"}]}}],"usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":3,"totalTokenCount":6}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "Hello");
  EXPECT_EQ(reply->finish_reason, "STOP");
  EXPECT_TRUE(reply->tool_calls.empty());
  EXPECT_EQ(reply->usage.total_tokens, 6);
  // A candidate that is not an object still decodes, as an empty answer with the default ending.
  // OpenAI's reader is stricter: a choice of the wrong kind fails in the next test.
  reply = decode_google_reply(parsed(R"({"candidates":["x"]})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "");
  EXPECT_EQ(reply->finish_reason, "STOP");
}

TEST(LlmWireReplies, StructuralFailures) {
  using Decoder = Result<LlmNodeReply, workflow::NodeError> (*)(const Json&);
  // A member of the wrong kind is reported as missing, while an empty array has a text of its own.
  // The missing-array texts repeat the reply in compact form, so `{"id": 1}` is shown without its
  // space.
  const std::vector<std::tuple<Decoder, std::string, std::string>> rows{
      {decode_openai_reply, R"({"id": 1})", R"(OpenAI response missing 'choices' array: {"id":1})"},
      {decode_openai_reply, R"({"choices": {}})", R"(OpenAI response missing 'choices' array: {"choices":{}})"},
      {decode_openai_reply, R"({"choices": []})", "OpenAI response has empty 'choices' array"},
      {decode_openai_reply, R"({"choices": [3]})", "OpenAI response choice missing 'message'"},
      {decode_anthropic_reply, R"([1, 2])", "Anthropic response missing 'content' array: [1,2]"},
      {decode_anthropic_reply, R"({"content": "x"})", R"(Anthropic response missing 'content' array: {"content":"x"})"},
      {decode_google_reply, R"(null)", "Google response missing 'candidates' array: null"},
      {decode_google_reply, R"({"candidates": []})", "Google response has empty 'candidates' array"},
  };
  for (const auto& [decode, body, text] : rows) {
    auto reply = decode(parsed(body));
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error().message(), "node execution failed: " + text);
    // No cause is attached: the document parsed correctly and the fault is in its shape, so there
    // is no lower error to pass on.
    EXPECT_EQ(reply.error().source(), nullptr);
  }
}

}  // namespace
}  // namespace verided::nodes::ai::llm_wire
