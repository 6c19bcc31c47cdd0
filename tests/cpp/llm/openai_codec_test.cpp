// The OpenAI chat wire format: bodies byte for byte (golden files for the full
// conversation, beside the Ollama native body of the same one), the request forms chosen by model
// family, and the decoding of replies, usage and streamed lines with their error texts.
#include "llm/openai.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "llm/ollama.hpp"
#include "llm/sampling_finiteness.hpp"
#include "observability/diag.hpp"

namespace verided::llm {
namespace {

using testing::golden;
using testing::json;
using testing::sample_request;

TEST(OpenAiRequest, FullConversationMatchesTheGoldenBodies) {
  // One sink covers both bodies, so its events come in the order of the two calls: the OpenAI
  // body's warning is first and the Ollama body's second.
  auto sink = observability::CaptureSink::install();
  EXPECT_EQ(openai::build_request(sample_request("gpt-4o")).dump(), golden("openai_chat.json"));
  EXPECT_EQ(ollama::build_request(sample_request("llama3.1")).dump(), golden("ollama.json"));
  // The NaN presence penalty was dropped once per body, with its warning.
  const auto events = sink->events_for(sampling_finiteness::kTarget);
  sink->uninstall();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*events[0].field("field"), "presence_penalty");
  EXPECT_EQ(*events[0].field("model"), "gpt-4o");
}

// Checks two choices that are made separately: whether the body takes the o-series form, and which
// key carries the length limit. The first is settled by OSeries or, when that is Undecided, by the
// model's name.
TEST(OpenAiRequest, FormAndLengthKeyFollowTheModelFamily) {
  using openai::OSeries;
  // The o-series form keeps what the model is asked to do (tools, tool choice, the answer's
  // form) and leaves out only the sampling values.
  const std::string o_form =
      R"({"max_completion_tokens":256,"messages":[],"model":"M","response_format":{"type":"json_object"},)"
      R"("tool_choice":"required","tools":[)" +
      openai::to_openai_schema(testing::weather_tool()).dump() + "]}";
  // The expected outcome for one model name and its two settings. An empty length_key asks for a
  // comparison with the whole of o_form; any other value is the one length key the ordinary body
  // may hold.
  struct Case {
    std::string model;
    OSeries o_series;
    bool reasoning;
    std::string length_key;  // empty: the o-series form
  };
  // The name must be exact or go on with a dash: o1 and o3-mini are taken for the o-series, o10
  // and o3mini are not. Yes and No overrule the name, as gpt-4o and the last row show. The name
  // gpt-5-mini, or the reasoning flag set for gpt-4o, changes the length key but leaves the
  // ordinary form.
  const Case cases[] = {
      {"o3-mini", OSeries::Undecided, false, ""},
      {"o1", OSeries::Undecided, false, ""},
      {"gpt-4o", OSeries::Yes, false, ""},
      {"o10", OSeries::Undecided, false, "max_tokens"},
      {"o3mini", OSeries::Undecided, false, "max_tokens"},
      {"gpt-5-mini", OSeries::Undecided, false, "max_completion_tokens"},
      {"gpt-4o", OSeries::No, true, "max_completion_tokens"},
      {"o3-mini", OSeries::No, false, "max_tokens"},
  };
  for (const auto& c : cases) {
    LlmRequest r;
    r.model = c.model;
    r.max_tokens = 256;
    // The temperature is set in every case so that its absence from the o-series body is seen by
    // the whole-string comparison, and its presence in the ordinary body by the check further
    // down.
    r.temperature = 1.0;
    r.tools = std::vector<ToolDef>{testing::weather_tool()};
    r.response_format = ResponseFormat{ResponseFormat::JsonObject{}};
    r.tool_choice = ToolChoice{ToolChoice::Kind::Required, {}};
    const core::json::Json body = openai::build_request(r, c.o_series, c.reasoning);
    if (c.length_key.empty()) {
      std::string want = o_form;
      // Replaces the three characters of the quoted placeholder "M" by the quoted model name. The
      // quotes keep the search from stopping at another capital M in the tool's schema.
      want.replace(want.find("\"M\""), 3, "\"" + c.model + "\"");
      EXPECT_EQ(body.dump(), want) << c.model;
      continue;
    }
    EXPECT_NE(body.find(c.length_key), nullptr) << c.model;
    // The other length key must be absent; a body holding both would pass the check above.
    EXPECT_EQ(body.find(c.length_key == "max_tokens" ? "max_completion_tokens" : "max_tokens"),
              nullptr)
        << c.model;
    EXPECT_EQ(body.find("temperature")->dump(), "1.0") << c.model;
    EXPECT_NE(body.find("tools"), nullptr) << c.model;
    EXPECT_EQ(body.find("response_format")->dump(), R"({"type":"json_object"})");
  }
}

TEST(OpenAiRequest, EdgeShapesOfTurnsAndOptions) {
  LlmRequest r;
  r.model = "gpt-4o";
  // A tool turn with an empty result list and one with no list at all both disappear here, so four
  // turns give two messages. The Gemini codec differs: it still sends the turn with the empty
  // list.
  ConversationTurn empty_tool = testing::turn(MessageRole::Tool, "x");
  empty_tool.tool_results = std::vector<ToolResult>{};
  ConversationTurn no_results = testing::turn(MessageRole::Tool, "x");
  ConversationTurn empty_parts = testing::turn(MessageRole::User, "not sent");
  empty_parts.content_parts = std::vector<ContentPart>{};
  ConversationTurn empty_calls = testing::turn(MessageRole::Assistant, "");
  empty_calls.tool_calls = std::vector<ToolCallRecord>{};
  r.messages = {empty_tool, no_results, empty_parts, empty_calls};
  r.tools = std::vector<ToolDef>{};
  // An empty map is sent as {}, while the empty tool list above is left out of the body.
  r.logit_bias = std::map<std::string, std::int32_t>{};
  r.tool_choice = ToolChoice{ToolChoice::Kind::Function, "clock"};
  // JSON cannot express infinity, so the temperature is missing from the expected body.
  r.temperature = std::numeric_limits<double>::infinity();
  EXPECT_EQ(
      openai::build_request(r).dump(),
      R"({"logit_bias":{},"messages":[{"content":[],"role":"user"},{"content":"","role":"assistant","tool_calls":[]}],)"
      R"("model":"gpt-4o","tool_choice":{"function":{"name":"clock"},"type":"function"}})");

  // The wanted texts include quotation marks because dump() returns JSON text, in which these two
  // choices are plain strings. The choice of a named function above is an object.
  for (auto [kind, text] : {std::pair{ToolChoice::Kind::None, "\"none\""},
                            std::pair{ToolChoice::Kind::Required, "\"required\""}}) {
    r.tool_choice = ToolChoice{kind, {}};
    EXPECT_EQ(openai::build_request(r).find("tool_choice")->dump(), text);
  }

}

TEST(OpenAiResponse, DecodesContentToolCallsFinishAndUsage) {
  // Four calls: one good, one whose arguments do not parse, one without an id, and one whose
  // arguments are valid JSON but an array. "FR" stands for the finish reason until with_reason
  // replaces it.
  const std::string two_calls =
      R"({"choices":[{"finish_reason":"FR","message":{"content":null,"tool_calls":[)"
      R"({"id":"a","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}},)"
      R"({"id":"b","function":{"name":"bad","arguments":"{not json"}},)"
      R"({"function":{"name":"no_id","arguments":"{}"}},)"
      R"({"id":"c","function":{"name":"clock","arguments":"[]"}}]}}],)"
      R"("usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":8}})";
  // Works on a copy, so the placeholder is still there for the next case. The reason is inserted
  // as raw JSON and brings its own quotes, which lets the number 7 be tried too.
  auto with_reason = [&](std::string_view reason) {
    std::string body = two_calls;
    body.replace(body.find("\"FR\""), 4, reason);
    return body;
  };
  struct Case {
    std::string reason;
    FinishReason want;
  };
  // With calls in the reply "stop" becomes ToolCall, but "length" still wins, as the reply was cut
  // off. A reason that is not a string gives Unknown, even though there are calls.
  for (const Case& c :
       {Case{"\"length\"", FinishReason::MaxIterations}, Case{"\"stop\"", FinishReason::ToolCall},
        Case{"7", FinishReason::Unknown}, Case{"\"tool_calls\"", FinishReason::ToolCall}}) {
    auto response = openai::parse_response(with_reason(c.reason));
    ASSERT_TRUE(response.has_value()) << c.reason;
    EXPECT_EQ(response->finish_reason, c.want) << c.reason;
    EXPECT_EQ(response->content, "");
    // Every call is kept: one that does not read carries why, with its text as it came;
    // one without an id is given its position's.
    ASSERT_EQ(response->tool_calls.size(), 4u);
    // The arguments arrive as a string of JSON and are compared after parsing, as an object.
    EXPECT_EQ(response->tool_calls[0],
              (ToolCallRequest{"a", "get_weather", json(R"({"city":"Paris"})")}));
    const ToolCallRequest& bad = response->tool_calls[1];
    EXPECT_EQ(bad.arguments, core::json::Json("{not json"));
    ASSERT_TRUE(bad.read_error);
    EXPECT_TRUE(bad.read_error->starts_with("its arguments are not valid JSON (")) << *bad.read_error;
    // The id comes from the position in the whole list: this is the third entry, so it is call_2,
    // although the two before it had ids of their own.
    EXPECT_EQ(response->tool_calls[2], (ToolCallRequest{"call_2", "no_id", json("{}")}));
    // "[]" parses, yet arguments have to be an object. It is kept as the text it came as, not as
    // an array, together with a fixed reason that has no parser detail.
    EXPECT_EQ(response->tool_calls[3],
              (ToolCallRequest{"c", "clock", core::json::Json("[]"), "its arguments are not a JSON object"}));
    EXPECT_EQ(response->usage, (TokenUsage{3, 4, 8}));  // the total as reported, never computed
  }

  struct Plain {
    std::string body;
    std::string content;
    FinishReason finish;
    TokenUsage usage;
  };
  // Each count is read on its own: -1 and 2.5 become zero while the total of 9 stays. A message
  // that is a string still gives an empty reply, where the Ollama decoder refuses it. Tool calls
  // that are an object and usage that is an array are read as absent.
  const Plain plain[] = {
      {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"stop"}]})",
       "Hi",
       FinishReason::Stop,
       {}},
      {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"length"}],"usage":{"prompt_tokens":-1,"completion_tokens":2.5,"total_tokens":9}})",
       "Hi",
       FinishReason::MaxIterations,
       {0, 0, 9}},
      {R"({"choices":[{"message":"odd"}]})", "", FinishReason::Stop, {}},
      {R"({"choices":[{"message":{"content":"x","tool_calls":{}}}],"usage":[]})",
       "x",
       FinishReason::Stop,
       {}},
  };
  for (const auto& p : plain) {
    auto response = openai::parse_response(p.body);
    ASSERT_TRUE(response.has_value()) << p.body;
    EXPECT_EQ(response->content, p.content) << p.body;
    EXPECT_EQ(response->finish_reason, p.finish) << p.body;
    EXPECT_EQ(response->usage, p.usage) << p.body;
  }
}

TEST(OpenAiResponse, FailuresAreSerializationErrorsWithFixedTexts) {
  // The parser's own text is taken from a real failure and not written out here, so a change in
  // its wording does not break the test. The ASSERT is needed before error() is read below.
  const auto not_json = core::json::parse("{\"choices\":");
  ASSERT_FALSE(not_json.has_value());
  struct Case {
    std::string body;
    std::string text;
  };
  // The first choice is looked for before its message. An entry that is the number 1 does count as
  // a choice, so the failure there is the missing message.
  const Case cases[] = {
      {"{}", "serialization error: missing choices[0] in OpenAI response"},
      {"[]", "serialization error: missing choices[0] in OpenAI response"},
      {R"({"choices":[]})", "serialization error: missing choices[0] in OpenAI response"},
      {R"({"choices":[1]})", "serialization error: missing message in OpenAI choice"},
      {R"({"choices":[{}]})", "serialization error: missing message in OpenAI choice"},
      {"{\"choices\":", "serialization error: " + not_json.error().to_string()},
  };
  for (const auto& c : cases) {
    auto response = openai::parse_response(c.body);
    ASSERT_FALSE(response.has_value()) << c.body;
    EXPECT_EQ(response.error().kind(), WireError::Kind::Malformed);
    EXPECT_EQ(response.error().to_string(), c.text);
    // Both entry points must fail alike: decode_chat_response gives the very error of
    // parse_response, and no usage verdict is reached.
    auto decoded = openai::decode_chat_response(c.body, CallReceipt{});
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), response.error());
  }
}

TEST(OpenAiResponse, UsageVerdictFirstFailingRuleWins) {
  // The receipt is made distinct from a default one by its 3, so that the comparisons below also
  // show that it is carried into the verdict unchanged.
  const CallReceipt receipt{core::Uuid{}, 3};
  using R = UnverifiedReason;
  struct Case {
    // Begins with its own comma, because it is inserted between the choices array and the closing
    // brace. An empty string therefore still gives valid JSON, with no usage key.
    std::string usage;        // the members after "choices", or nothing
    std::optional<R> reason;  // nothing: verified
  };
  // Verified needs all three counts and a total that is their sum: 3 + 4 = 7 passes and 8 does
  // not. A null usage is Malformed, since the key is there. The last two rows would add up to
  // their total of 0 in careless arithmetic: -1 + 1 is 0, and 18446744073709551615 + 1 wraps to 0
  // in unsigned 64 bits.
  const Case cases[] = {
      {R"(,"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7})", std::nullopt},
      {R"(,"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":8})", R::Malformed},
      {"", R::Absent},
      {R"(,"usage":null)", R::Malformed},
      {R"(,"usage":{})", R::Incomplete},
      {R"(,"usage":{"prompt_tokens":3,"completion_tokens":4})", R::Incomplete},
      // A mistyped count outranks a missing one.
      {R"(,"usage":{"prompt_tokens":1.5,"total_tokens":2})", R::Malformed},
      {R"(,"usage":{"prompt_tokens":-1,"completion_tokens":1,"total_tokens":0})", R::Malformed},
      {R"(,"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1,"total_tokens":0})",
       R::Malformed},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"choices":[{"message":{"content":"ok"}}])" + c.usage + "}";
    auto outcome = openai::decode_chat_response(body, receipt);
    // Bad usage does not fail the decoding: the reply's content is returned either way, and just
    // the verdict tells whether the counts hold.
    ASSERT_TRUE(outcome.has_value()) << body;
    EXPECT_EQ(outcome->response.content, "ok");
    if (!c.reason) {
      EXPECT_EQ(outcome->usage, (UsageVerdict{UsageVerdict::Verified{3, 4, 7, receipt}})) << body;
    } else {
      EXPECT_EQ(outcome->usage, (UsageVerdict{UsageVerdict::Unverified{*c.reason, receipt}}))
          << body;
    }
  }
  // The response's usage holds the counts as reported, whatever the verdict.
  auto outcome = openai::decode_chat_response(
      R"({"choices":[{"message":{}}],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":8}})",
      receipt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->response.usage, (TokenUsage{3, 4, 8}));
}

TEST(OpenAiStream, DeltaOfDataLinesOnly) {
  struct Case {
    std::string line;
    std::optional<std::string> delta;
  };
  // Spaces and tabs around the payload are trimmed, also around the [DONE] mark that ends a
  // stream. Lines of another field, unreadable JSON, an empty choice list and a delta whose
  // content is missing or null all give no value, so a reader can pass over them without handling
  // an error.
  const Case cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"Hel"}}]})", "Hel"},
      {"data:    {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}  \t", "lo"},
      {"data: [DONE]", std::nullopt},
      {"data:  [DONE] ", std::nullopt},
      {R"(data:{"choices":[{"delta":{"content":"x"}}]})", "x"},  // the space after the colon is optional
      {"event: message", std::nullopt},
      {"data: ", std::nullopt},
      {"data: {not json", std::nullopt},
      {R"(data: {"choices":[]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"tool_calls":[]}}]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(openai::parse_stream_delta(c.line), c.delta) << c.line;
}

}  // namespace
}  // namespace verided::llm
