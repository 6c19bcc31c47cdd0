// The plain chat form of each codec: request documents (exact JSON text, members in key
// order) and the decoding of replies, with the edge cases of each.
#include "llm/plain_chat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "llm/anthropic.hpp"
#include "llm/codec_table.hpp"
#include "llm/google.hpp"
#include "llm/ollama.hpp"
#include "llm/openai.hpp"

namespace verided::llm {
namespace {

using core::Value;
using core::ValueMap;
using core::json::Json;

// An element for which plain_tool_definition gives nothing is skipped, so the result can be
// shorter than the input but keeps its order. The five elements in BodiesOfEachFamily yield two
// tools.
std::vector<Json> tools_of(const core::Array& elements) {
  std::vector<Json> tools;
  for (const Value& e : elements)
    if (auto t = plain_tool_definition(e)) tools.push_back(std::move(*t));
  return tools;
}

// A fixture that does not parse is reported with its text, yet the caller still gets a default
// Json. EXPECT is used because an ASSERT returns without a value and so works only in functions
// returning void.
Json parsed(std::string_view text) {
  auto doc = core::json::parse(text);
  EXPECT_TRUE(doc) << text;
  return doc ? *doc : Json();
}

// Bodies are compared as written text, so a member that is added, left out or moved fails its row
// just as a wrong value does.
TEST(PlainChatRequests, BodiesOfEachFamily) {
  // The roles are picked to tell the families apart. OpenAI keeps both system messages in place,
  // while Anthropic and Google lift them out and join them as "A\nB". The capital in "Assistant"
  // shows that roles match by exact case: OpenAI and Anthropic pass it on unchanged, and Google,
  // which turns "assistant" into "model", sends it as "user".
  const std::vector<PlainMessage> conversation{
      {"system", "A"}, {"user", "hi"}, {"assistant", "yo"}, {"Assistant", "cap"}, {"system", "B"}};
  // The first tool has only a name, so its description is filled in as "" and its parameters as
  // {}. The last three are dropped: one has its name nested under "function" and none at the top,
  // one is a string, and one has a number for a name.
  const auto tools = tools_of(core::Array{
      ValueMap{{"name", "f"}},
      ValueMap{{"name", "g"}, {"description", "does g"}, {"parameters", ValueMap{{"type", "object"}}}},
      ValueMap{{"type", "function"}, {"function", ValueMap{{"name", "nested"}}}},
      Value("not a tool"),
      ValueMap{{"name", 3}}});
  // The expected texts below spell out f and g, so the test stops here rather than fail in many
  // rows for one cause.
  ASSERT_EQ(tools.size(), 2u);
  const PlainOptions none;
  // The values are the temperature and then the token limit. With neither set, OpenAI and Google
  // leave both out, but Anthropic still sends a max_tokens of 4096.
  const PlainOptions both{0.5, 100};
  struct Row {
    std::string name;
    Json body;
    std::string expected;
  };
  // Empty input is treated in two ways. An empty tool list removes the "tools" member, while a
  // conversation of system messages alone still sends an empty "messages" or "contents" array.
  // Google nests its options in "generationConfig", which is absent when no option is set.
  const std::vector<Row> rows{
      {"openai, no options", openai::plain_request_body("gpt-x", conversation, tools, none),
       R"({"messages":[{"content":"A","role":"system"},{"content":"hi","role":"user"},{"content":"yo","role":"assistant"},{"content":"cap","role":"Assistant"},{"content":"B","role":"system"}],"model":"gpt-x","tools":[{"function":{"description":"","name":"f","parameters":{}},"type":"function"},{"function":{"description":"does g","name":"g","parameters":{"type":"object"}},"type":"function"}]})"},
      {"openai, options, no tools", openai::plain_request_body("gpt-x", std::vector<PlainMessage>{{"user", "q"}}, {}, both),
       R"({"max_tokens":100,"messages":[{"content":"q","role":"user"}],"model":"gpt-x","temperature":0.5})"},
      {"anthropic", anthropic::plain_request_body("claude-x", conversation, tools, none),
       R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"},{"content":"yo","role":"assistant"},{"content":"cap","role":"Assistant"}],"model":"claude-x","system":"A\nB","tools":[{"description":"","input_schema":{},"name":"f"},{"description":"does g","input_schema":{"type":"object"},"name":"g"}]})"},
      {"anthropic, system only", anthropic::plain_request_body("claude-x", std::vector<PlainMessage>{{"system", "S"}}, {}, both),
       R"({"max_tokens":100,"messages":[],"model":"claude-x","system":"S","temperature":0.5})"},
      {"google", google::plain_request_body("gemini-x", conversation, tools, none),
       R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"},{"parts":[{"text":"yo"}],"role":"model"},{"parts":[{"text":"cap"}],"role":"user"}],"systemInstruction":{"parts":[{"text":"A\nB"}]},"tools":[{"functionDeclarations":[{"description":"","name":"f","parameters":{}},{"description":"does g","name":"g","parameters":{"type":"object"}}]}]})"},
      {"google, system only with options", google::plain_request_body("gemini-x", std::vector<PlainMessage>{{"system", "S"}}, tools, both),
       R"({"contents":[],"generationConfig":{"maxOutputTokens":100,"temperature":0.5},"systemInstruction":{"parts":[{"text":"S"}]},"tools":[{"functionDeclarations":[{"description":"","name":"f","parameters":{}},{"description":"does g","name":"g","parameters":{"type":"object"}}]}]})"},
  };
  for (const Row& row : rows) EXPECT_EQ(core::json::to_text(row.body), row.expected) << row.name;
}

// JSON has no way to write NaN. The temperature stays in the body as null rather than vanishing,
// so a member that is present with null is what each line looks for.
TEST(PlainChatRequests, NonFiniteTemperatureIsNullInEveryFamily) {
  const std::vector<PlainMessage> conversation{{"user", "q"}};
  // The token limit is left unset, so for Google the temperature alone must be enough to create
  // "generationConfig".
  const PlainOptions nan{std::numeric_limits<double>::quiet_NaN(), std::nullopt};
  EXPECT_EQ(*openai::plain_request_body("m", conversation, {}, nan).find("temperature"), Json(nullptr));
  EXPECT_EQ(*anthropic::plain_request_body("m", conversation, {}, nan).find("temperature"), Json(nullptr));
  EXPECT_EQ(*google::plain_request_body("m", conversation, {}, nan).find("generationConfig")->find("temperature"), Json(nullptr));
}

TEST(PlainChatReplies, OpenAiReplies) {
  // This reply has null content, no finish_reason and no usage, so the checks that follow cover
  // the defaults: empty text, "stop" and a total of 0.
  auto reply = openai::parse_plain_reply(parsed(
      R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":{"a":1}}},{"function":{"name":"g","arguments":"{}"}}]}}]})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "");
  // The default is for a missing reason only. The next reply sends an empty one, and that stays
  // empty.
  EXPECT_EQ(reply->finish_reason, "stop");
  // No call is dropped: arguments sent as an object keep their value, a call without an id
  // is given its position's.
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  EXPECT_EQ(reply->tool_calls[0].id, "c1");
  EXPECT_EQ(reply->tool_calls[0].name, "f");
  EXPECT_EQ(reply->tool_calls[0].arguments, R"({"a":1})");
  // Positions count from zero, so the second call becomes "call_1". Its arguments arrive as text
  // and are kept as they are, whereas those of the first call were an object and had to be written
  // out.
  EXPECT_EQ((std::tuple{reply->tool_calls[1].id, reply->tool_calls[1].name, reply->tool_calls[1].arguments}),
            (std::tuple<std::string, std::string, std::string>{"call_1", "g", "{}"}));
  EXPECT_EQ(reply->usage.total_tokens, 0);

  // The total is the provider's own figure: 9 is kept although the two parts add up to 3.
  reply = openai::parse_plain_reply(parsed(
      R"({"choices":[{"finish_reason":"","message":{"content":"hi"}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":9}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->finish_reason, "");
  EXPECT_EQ(reply->usage.total_tokens, 9);

  // A refusal names itself, whatever reason the choice gives, and keeps its text.
  reply = openai::parse_plain_reply(parsed(
      R"({"choices":[{"finish_reason":"stop","message":{"content":null,"refusal":"I'm sorry, I can't help with that."}}]})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((std::tuple{reply->content, reply->finish_reason, reply->refusal}),
            (std::tuple<std::string, std::string, std::string>{"", "refusal", "I'm sorry, I can't help with that."}));
}

TEST(PlainChatReplies, AnthropicReplies) {
  // A block without a type still counts as text if it has a "text" member, while the bare string
  // and the image are passed over. The two texts are joined with a newline, giving "a\nb".
  auto reply = anthropic::parse_plain_reply(parsed(
      R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"n","input":{"x":[1]}},"junk",{"text":"b"},{"type":"image"}],"usage":{"input_tokens":10,"output_tokens":5}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "a\nb");
  // With no stop_reason in the reply, the default is this wire's own word for a normal end, not
  // OpenAI's "stop".
  EXPECT_EQ(reply->finish_reason, "end_turn");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].arguments, R"({"x":[1]})");
  // The usage here carries no total, so it is the sum of the parts: 10 + 5 = 15.
  EXPECT_EQ(reply->usage.total_tokens, 15);

  // The empty text block adds no separator, so the content is "b" and not "\nb". The tool call has
  // no input, which reads as an empty object.
  reply = anthropic::parse_plain_reply(parsed(
      R"({"content":[{"type":"text","text":""},{"type":"text","text":"b"},{"type":"tool_use","id":"t","name":"n"}],"stop_reason":"tool_use","usage":{"input_tokens":9223372036854775807,"output_tokens":5}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "b");
  EXPECT_EQ(reply->finish_reason, "tool_use");
  EXPECT_EQ(reply->tool_calls[0].arguments, "{}");
  // The input count is already the largest int64, so adding 5 would overflow a signed integer,
  // which is undefined behaviour in C++. The sum has to stop at the maximum.
  EXPECT_EQ(reply->usage.total_tokens, INT64_MAX);
}

TEST(PlainChatReplies, GoogleReplies) {
  // Google's parts are pieces of one text and are joined with nothing between them, unlike
  // Anthropic's blocks. The 7 is skipped, and the total of 6 is taken as sent although 2 + 3 is 5.
  auto reply = google::parse_plain_reply(parsed(
      R"({"candidates":[{"content":{"parts":[{"text":"Hel"},7,{"text":"lo"}]}}],"usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":3,"totalTokenCount":6}})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "Hello");
  EXPECT_EQ(reply->finish_reason, "STOP");
  EXPECT_TRUE(reply->tool_calls.empty());
  EXPECT_EQ(reply->usage.total_tokens, 6);
  // These calls come without ids, so the first gets one made from its function name, "fc_f". The
  // second has no args and reads as "{}".
  reply = google::parse_plain_reply(parsed(
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":1}}},{"functionCall":{"name":"g"}}]}}]})"));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  EXPECT_EQ((std::tuple{reply->tool_calls[0].id, reply->tool_calls[0].name, reply->tool_calls[0].arguments}),
            (std::tuple<std::string, std::string, std::string>{"fc_f", "f", R"({"a":1})"}));
  EXPECT_EQ(reply->tool_calls[1].arguments, "{}");
  // A candidate of the wrong type still fills the array, so the plain form reads it as an empty
  // reply with the default reason. Only a missing or empty array is refused, as the rows of
  // ShapeFailuresNameTheirMember show.
  reply = google::parse_plain_reply(parsed(R"({"candidates":["x"]})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "");
  EXPECT_EQ(reply->finish_reason, "STOP");
}

TEST(PlainChatReplies, ShapeFailuresNameTheirMember) {
  using Decoder = Result<PlainReply, PlainReplyError> (*)(const Json&);
  using K = PlainReplyError::Kind;
  // MissingArray covers three cases: the member is absent, it has another type, or the body is not
  // an object at all. An array that is there but empty is a separate kind. MissingMessage carries
  // no member name.
  const std::vector<std::tuple<Decoder, std::string, PlainReplyError>> rows{
      {openai::parse_plain_reply, R"({"id": 1})", {K::MissingArray, "choices"}},
      {openai::parse_plain_reply, R"({"choices": {}})", {K::MissingArray, "choices"}},
      {openai::parse_plain_reply, R"({"choices": []})", {K::EmptyArray, "choices"}},
      {openai::parse_plain_reply, R"({"choices": [3]})", {K::MissingMessage, {}}},
      {anthropic::parse_plain_reply, R"([1, 2])", {K::MissingArray, "content"}},
      {anthropic::parse_plain_reply, R"({"content": "x"})", {K::MissingArray, "content"}},
      {google::parse_plain_reply, R"(null)", {K::MissingArray, "candidates"}},
      {google::parse_plain_reply, R"({"candidates": []})", {K::EmptyArray, "candidates"}},
      // A call that names no tool: no loop here could tell the model, so the reply fails.
      {openai::parse_plain_reply, R"({"choices": [{"message": {"tool_calls": [{"id": "c", "function": {}}]}}]})",
       {K::UnnamedToolCall, "tool_calls"}},
      {ollama::parse_plain_reply, R"({"message": {"tool_calls": [{"function": {"name": ""}}]}})",
       {K::UnnamedToolCall, "tool_calls"}},
      {anthropic::parse_plain_reply, R"({"content": [{"type": "tool_use", "id": "t", "input": {}}]})",
       {K::UnnamedToolCall, "content"}},
      {google::parse_plain_reply, R"({"candidates": [{"content": {"parts": [{"functionCall": {"args": {}}}]}}]})",
       {K::UnnamedToolCall, "candidates"}},
  };
  // The decoders share one signature, so plain function pointers are enough to run them from one
  // table. The error is read only once the failure is certain, and its kind and member are
  // compared together.
  for (const auto& [decode, body, error] : rows) {
    auto reply = decode(parsed(body));
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error(), error) << body;
  }
}

TEST(PlainChatEndpoints, TargetAndHeadersOfEachProtocol) {
  using W = WireProtocol;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The base address ends in "/v1", and the Ollama target drops that part to reach "/api/chat".
  // The model shows up only in Google's path, where "/" becomes %2F and the space %20 while "~",
  // ".", "_" and "-" stay. HuggingFaceInference has no plain endpoint, so both its target and its
  // headers are empty.
  const std::vector<std::tuple<W, std::string, Headers>> rows{
      {W::OpenAiChat, "https://o/v1/chat/completions", {{"authorization", "Bearer k"}}},
      {W::MistralChat, "https://o/v1/chat/completions", {{"authorization", "Bearer k"}}},
      {W::OllamaNative, "https://o/api/chat", {{"authorization", "Bearer k"}}},
      {W::AnthropicMessages, "https://o/v1/messages", {{"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}}},
      {W::GoogleGenerateContent, "https://o/v1/models/gem%2F1%20x~y.z_w-v:generateContent",
       {{"x-goog-api-key", "k"}}},
      {W::HuggingFaceInference, "", {}},
  };
  for (const auto& [wire, target, headers] : rows) {
    const PlainEndpoint endpoint = codec(wire).plain_endpoint("https://o/v1", "gem/1 x~y.z_w-v", "k");
    EXPECT_EQ(endpoint.target, target) << to_string(wire);
    EXPECT_EQ(endpoint.headers, headers) << to_string(wire);
  }
  // Bytes outside ASCII are escaped one by one, so the model stays one path segment.
  EXPECT_EQ(google::model_url("b", "../é?#", "embedContent"), "b/models/..%2F%C3%A9%3F%23:embedContent");
}

TEST(PlainChatReplies, FirstTextOfEachProtocol) {
  using W = WireProtocol;
  // Only the first position is looked at: a second choice is ignored, and an Anthropic reply that
  // opens with a tool_use block gives nothing even though text follows. Empty text and content
  // that is not a string count as no text.
  const std::vector<std::tuple<W, std::string, std::optional<std::string>>> rows{
      {W::OpenAiChat, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
      {W::OpenAiChat, R"({"choices":[{"message":{"content":""}}]})", std::nullopt},
      {W::OpenAiChat, R"({"choices":[{"message":{"content":7}}]})", std::nullopt},
      {W::AnthropicMessages, R"({"content":[{"type":"text","text":"a"},{"text":"b"}]})", "a"},
      {W::AnthropicMessages, R"({"content":[{"type":"tool_use"},{"text":"b"}]})", std::nullopt},
      {W::GoogleGenerateContent, R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})", "a"},
      {W::GoogleGenerateContent, R"({"candidates":[]})", std::nullopt},
      {W::OllamaNative, R"({"message":{"role":"assistant","content":"a"},"done":true})", "a"},
      {W::OllamaNative, R"({"choices":[{"message":{"content":"a"}}]})", std::nullopt},
      {W::HuggingFaceInference, R"({"choices":[{"message":{"content":"a"}}]})", std::nullopt},
  };
  for (const auto& [wire, body, text] : rows) {
    // The text points into the reply, so the reply outlives the look at it.
    const Json reply = parsed(body);
    const std::string* got = codec(wire).plain_first_text(reply);
    // Null stands for no text. Copying the string into an optional lets both outcomes be compared
    // with the table in one check.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, text) << body;
  }
}

}  // namespace
}  // namespace verided::llm
