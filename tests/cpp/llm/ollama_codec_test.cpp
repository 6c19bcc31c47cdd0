// The Ollama native chat wire: the body byte for byte (the shared conversation's golden
// file, and the corners of tools and arguments), the reply with its tool calls, finish
// reason and counts, the lines of a streamed reply, the plain form, and the server root
// every URL is formed from.
#include "llm/ollama.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "observability/diag.hpp"

namespace verided::llm {
namespace {

using testing::golden;
using testing::json;
using testing::sample_request;

TEST(OllamaRequest, FullConversationMatchesTheGoldenBody) {
  // The events caught here are not checked. The warning for this same body is counted in
  // openai_codec_test.cpp, together with the one for the OpenAI body.
  auto sink = observability::CaptureSink::install();
  EXPECT_EQ(ollama::build_request(sample_request("llama3.1")).dump(), golden("ollama.json"));
  sink->uninstall();
}

TEST(OllamaRequest, ToolsArgumentsAndOptionsInTheNativeShape) {
  LlmRequest r;
  r.model = "llama3.1";
  ConversationTurn calls = testing::turn(MessageRole::Assistant, "");
  // Ollama takes arguments only as an object: an unreadable call's text goes back as the
  // empty object (its result tells the model why). Ollama has no call ids.
  calls.tool_calls = {ToolCallRecord{
      ToolCallRequest{"c", "t", core::json::Json("not json"), "its arguments are not valid JSON"}, std::nullopt}};
  r.messages = {calls};
  // Neither the id "c", the text "not json" nor the reason why it did not read reaches the wire.
  // "stream":false is written out in full and is part of the expected body.
  EXPECT_EQ(ollama::build_request(r).dump(),
            R"({"messages":[{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":{},)"
            R"("name":"t"}}]}],"model":"llama3.1","stream":false})");

  // A tool choice of none sends no tools; a plain JSON format is "json"; an assistant turn
  // with an empty call list sends none.
  r.messages = {testing::turn(MessageRole::Assistant, "x")};
  // The list is present but empty, and the key is left out. The OpenAI codec differs: for the same
  // turn it writes an empty tool_calls array.
  r.messages[0].tool_calls = std::vector<ToolCallRecord>{};
  r.tools = std::vector<ToolDef>{testing::weather_tool()};
  r.tool_choice = ToolChoice{ToolChoice::Kind::None, {}};
  r.response_format = ResponseFormat{ResponseFormat::JsonObject{}};
  // Zero is a set value, not a missing one, so it is sent as num_predict 0.
  r.max_tokens = 0;
  EXPECT_EQ(ollama::build_request(r).dump(),
            R"({"format":"json","messages":[{"content":"x","role":"assistant"}],"model":"llama3.1",)"
            R"("options":{"num_predict":0},"stream":false})");
  // The same request with the choice changed from none to required has its tools back, which shows
  // that the choice alone held them out above.
  r.tool_choice = ToolChoice{ToolChoice::Kind::Required, {}};
  EXPECT_NE(ollama::build_request(r).find("tools"), nullptr);
}

TEST(OllamaResponse, DecodesMessageToolCallsFinishAndCounts) {
  // Five calls, one for each shape: complete, without a name, with its own id and the arguments as
  // a string of JSON, with a string that does not parse, and without arguments.
  const std::string reply =
      R"({"model":"llama3.1","message":{"role":"assistant","content":"","tool_calls":[)"
      R"({"function":{"name":"get_weather","arguments":{"city":"Paris"}}},)"
      R"({"function":{"arguments":{}}},)"
      R"({"id":"call_x","function":{"name":"clock","arguments":"{\"tz\":\"UTC\"}"}},)"
      R"({"function":{"name":"bad","arguments":"{not json"}},)"
      R"({"function":{"name":"bare"}}]},)"
      R"("done":true,"done_reason":"stop","prompt_eval_count":26,"eval_count":7})";
  auto parsed = ollama::parse_response(reply);
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Every call is kept: one that does not read carries why, so the model hears of it.
  ASSERT_EQ(parsed->tool_calls.size(), 5u);
  // A call without an id gets one from its position in the list, counting from zero over all
  // entries. The last call is therefore call_4, although call_x before it brought its own id and
  // used no number.
  EXPECT_EQ(parsed->tool_calls[0], (ToolCallRequest{"call_0", "get_weather", json(R"({"city":"Paris"})")}));
  EXPECT_EQ(parsed->tool_calls[1], (ToolCallRequest{"call_1", "", json("{}"), "it names no tool"}));
  EXPECT_EQ(parsed->tool_calls[2], (ToolCallRequest{"call_x", "clock", json(R"({"tz":"UTC"})")}));
  // This call is compared field by field, because its error text ends with the parser's own
  // detail, of which just the beginning is fixed here. The arguments stay as a JSON string holding
  // the text as it came.
  const ToolCallRequest& bad = parsed->tool_calls[3];
  EXPECT_EQ((std::pair{bad.id, bad.tool_name}), (std::pair<std::string, std::string>{"call_3", "bad"}));
  EXPECT_EQ(bad.arguments, core::json::Json("{not json"));
  ASSERT_TRUE(bad.read_error);
  EXPECT_TRUE(bad.read_error->starts_with("its arguments are not valid JSON (")) << *bad.read_error;
  EXPECT_EQ(parsed->tool_calls[4], (ToolCallRequest{"call_4", "bare", json("{}")}));
  // The reply says "stop", but the calls in it make the finish reason ToolCall.
  EXPECT_EQ(parsed->finish_reason, FinishReason::ToolCall);
  // The reply has no total, so it is computed as 26 + 7 = 33.
  EXPECT_EQ(parsed->usage, (TokenUsage{26, 7, 33}));

  struct Case {
    std::string body;
    std::string content;
    FinishReason finish;
    TokenUsage usage;
  };
  // A missing count is zero, so 64 generated tokens alone give a total of 64. A negative count is
  // read as zero too, and does not pull the total below it. A null content is an empty text, and a
  // missing done_reason reads as Stop.
  const Case cases[] = {
      {R"({"message":{"content":"hi"},"done_reason":"stop","prompt_eval_count":1,"eval_count":2})", "hi",
       FinishReason::Stop, {1, 2, 3}},
      {R"({"message":{"content":"cut"},"done_reason":"length","eval_count":64})", "cut",
       FinishReason::MaxIterations, {0, 64, 64}},
      {R"({"message":{"content":null},"prompt_eval_count":-1})", "", FinishReason::Stop, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto decoded = ollama::parse_response(c.body);
    ASSERT_TRUE(decoded) << c.body;
    EXPECT_EQ(decoded->content, c.content) << c.body;
    EXPECT_EQ(decoded->finish_reason, c.finish) << c.body;
    EXPECT_EQ(decoded->usage, c.usage) << c.body;
  }
  // An OpenAI-shaped reply, a message that is a string, an error object and an array share one
  // text. The server's own "model not found" is not part of that message.
  for (std::string_view bad : {R"({"choices":[{"message":{"content":"hi"}}]})", R"({"message":"hi"})",
                               R"({"error":"model not found"})", "[]"}) {
    auto refused = ollama::parse_response(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "missing message in Ollama response") << bad;
  }
  EXPECT_EQ(ollama::parse_response("{").error().kind(), WireError::Kind::Malformed);
}

TEST(OllamaStream, OneObjectPerLineTheLastDone) {
  // White space around a line is allowed. The error object, the line with a "data:" prefix and the
  // empty line must add no text to the reply.
  const std::string_view lines[] = {
      R"({"model":"m","message":{"role":"assistant","content":"Hel"},"done":false})",
      R"(  {"model":"m","message":{"role":"assistant","content":"lo"},"done":false}  )",
      R"({"model":"m","message":{"role":"assistant","content":""},"done":true,"eval_count":2})",
      R"({"error":"boom"})",
      R"(data: {"message":{"content":"x"}})",
      "",
  };
  std::string text;
  for (std::string_view line : lines) {
    // The lines are judged by the joined text alone: "Hel" and "lo" make "Hello". Whether a line
    // without text gives no value or an empty string makes no difference to this test.
    if (auto fragment = ollama::parse_stream_line(line)) text += *fragment;
  }
  EXPECT_EQ(text, "Hello");
}

TEST(OllamaPlain, BodyReplyEndpointAndRoot) {
  const PlainMessage conversation[] = {{"system", "s"}, {"user", "u"}};
  const core::json::Json tools[] = {json(R"({"type":"function","function":{"name":"f"}})")};
  EXPECT_EQ(ollama::plain_request_body("m", conversation, tools, PlainOptions{0.5, 9}).dump(),
            R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m",)"
            R"("options":{"num_predict":9,"temperature":0.5},"stream":false,)"
            R"("tools":[{"function":{"name":"f"},"type":"function"}]})");
  // Empty tools and unset options leave their keys out, while an empty conversation is still
  // written as an empty array.
  EXPECT_EQ(ollama::plain_request_body("m", {}, {}, PlainOptions{}).dump(),
            R"({"messages":[],"model":"m","stream":false})");

  auto reply = ollama::parse_plain_reply(json(
      R"({"message":{"content":"hi","tool_calls":[{"function":{"name":"f","arguments":{"a":1}}}]},)"
      R"("done_reason":"length","prompt_eval_count":4,"eval_count":5})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->content, "hi");
  // The plain form keeps the wire's word, where parse_response would turn "length" into
  // MaxIterations. Likewise the arguments below are JSON text and not a parsed value. The total is
  // again a sum, 4 + 5 = 9.
  EXPECT_EQ(reply->finish_reason, "length");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].id, "call_0");
  EXPECT_EQ(reply->tool_calls[0].arguments, R"({"a":1})");
  EXPECT_EQ(reply->usage.total_tokens, 9);
  // An empty message object is enough for a reply, and a missing done_reason becomes "stop".
  EXPECT_EQ(ollama::parse_plain_reply(json(R"({"message":{}})"))->finish_reason, "stop");
  EXPECT_EQ(ollama::parse_plain_reply(json(R"({"choices":[]})")).error().kind,
            PlainReplyError::Kind::MissingMessage);

  // The "/v1" of an OpenAI-style base address is taken off before the native path is added;
  // without that the target would be /v1/api/chat.
  EXPECT_EQ(ollama::plain_endpoint("http://h:11434/v1", "m", "").target, "http://h:11434/api/chat");
  // An empty key sends no authorization header at all, rather than a bearer header with nothing in
  // it.
  EXPECT_TRUE(ollama::plain_endpoint("http://h:11434", "m", "").headers.empty());
  EXPECT_EQ(ollama::plain_endpoint("http://h:11434", "m", "k").headers,
            (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer k"}}));

  // Trailing slashes go first, then "/v1", then "/api", so "/v1//" and "/api/v1" both end at the
  // bare host. The endings count as whole path segments: "/apiv1" stays, and so does a proxy's own
  // path.
  for (auto [endpoint, root] : {std::pair{"http://h:1", "http://h:1"}, std::pair{"http://h:1/", "http://h:1"},
                                std::pair{"http://h:1/v1", "http://h:1"}, std::pair{"http://h:1/v1//", "http://h:1"},
                                std::pair{"http://h:1/api", "http://h:1"}, std::pair{"http://h:1/api/v1", "http://h:1"},
                                std::pair{"http://h:1/proxy/ollama", "http://h:1/proxy/ollama"},
                                std::pair{"http://h:1/apiv1", "http://h:1/apiv1"}})
    EXPECT_EQ(ollama::server_root(endpoint), root) << endpoint;
}

}  // namespace
}  // namespace verided::llm
