// The Gemini generateContent wire format: the body byte for byte against a golden file,
// the response-format and tool rules, reply decoding and streamed lines.
#include "llm/google.hpp"

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "llm/sampling_finiteness.hpp"
#include "observability/diag.hpp"

namespace verided::llm {
namespace {

using testing::golden;
using testing::json;
using testing::sample_request;

TEST(GoogleRequest, FullConversationMatchesTheGoldenBody) {
  // The sink has to be in place before build_request runs, because the warnings are raised while
  // the body is built. The events are taken out and the sink uninstalled before the first ASSERT,
  // so a failure that returns early does not leave it installed.
  auto sink = observability::CaptureSink::install();
  EXPECT_EQ(google::build_request(sample_request("gemini-2.5-flash")).dump(),
            golden("generate_content.json"));
  const auto dropped = sink->events_for(sampling_finiteness::kTarget);
  const auto stripped = sink->events_for(google::kTarget);
  sink->uninstall();
  // The sample request has a NaN presence penalty, which JSON cannot express, so the field is left
  // out of the body and reported once.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(*dropped[0].field("field"), "presence_penalty");
  // Tools and a response format together: the format goes, with one warning.
  ASSERT_EQ(stripped.size(), 1u);
  EXPECT_EQ(stripped[0].level, observability::Level::Warn);
  EXPECT_EQ(stripped[0].message, google::kFormatDroppedEvent);
}

TEST(GoogleRequest, EdgeShapesOfTurnsFormatsAndTools) {
  LlmRequest r;
  // An empty optional and an optional holding an empty list are different inputs here: the turn
  // "no results" below has no list at all and vanishes, while this one is still sent, with empty
  // parts.
  ConversationTurn empty_results = testing::turn(MessageRole::Tool, "x");
  empty_results.tool_results = std::vector<ToolResult>{};
  ConversationTurn empty_parts = testing::turn(MessageRole::User, "not sent");
  empty_parts.content_parts = std::vector<ContentPart>{};
  ConversationTurn text_and_calls = testing::turn(MessageRole::Assistant, "Let me check.");
  text_and_calls.tool_calls = {testing::call("1", "a", "{}"), testing::call("2", "b", "[1]")};
  r.messages = {testing::turn(MessageRole::System, "dropped"),
                testing::turn(MessageRole::Assistant, ""),
                testing::turn(MessageRole::Tool, "no results"),
                empty_results,
                empty_parts,
                testing::turn(MessageRole::User, ""),
                text_and_calls};
  // Seven turns give five contents. The system turn and the tool turn without a result list are
  // gone. An empty part list wins over the turn's text, so "not sent" does not appear, whereas an
  // empty text is sent as an empty text part. The arguments [1] are not an object and go out as
  // {}.
  EXPECT_EQ(
      google::build_request(r).dump(),
      R"({"contents":[{"parts":[{"text":""}],"role":"model"},{"parts":[],"role":"function"},)"
      R"({"parts":[],"role":"user"},{"parts":[{"text":""}],"role":"user"},)"
      R"({"parts":[{"text":"Let me check."},{"functionCall":{"args":{},"name":"a"}},{"functionCall":{"args":{},"name":"b"}}],"role":"model"}]})");

  struct Case {
    std::optional<ResponseFormat> format;
    // The whole expected object as if it had no contents. The loop cuts its opening brace with
    // substr(1) and puts the empty contents in front, which works because the dumped keys are in
    // alphabetical order and "contents" comes before "generationConfig".
    std::string config;
  };
  const Case cases[] = {
      {ResponseFormat{ResponseFormat::JsonObject{}},
       R"({"generationConfig":{"responseMimeType":"application/json"}})"},
      {ResponseFormat{ResponseFormat::JsonSchema{"n", json(R"({"type":"object"})"), true}},
       R"({"generationConfig":{"responseMimeType":"application/json","responseSchema":{"type":"object"}}})"},
  };
  for (const auto& c : cases) {
    LlmRequest q;
    q.response_format = c.format;
    const std::string body = google::build_request(q).dump();
    EXPECT_EQ(body, std::string(R"({"contents":[],)") + c.config.substr(1));
  }

  LlmRequest tools;
  // A tool whose parameters are a default-constructed Json still gets a full object schema, with
  // empty properties and an empty required list.
  tools.tools = std::vector<ToolDef>{ToolDef{"bare", "", core::json::Json{}}};
  EXPECT_EQ(
      google::build_request(tools).find("tools")->dump(),
      R"([{"functionDeclarations":[{"description":"","name":"bare","parameters":{"properties":{},"required":[],"type":"object"}}]}])");
  EXPECT_EQ(google::api_key_param("AIza-1"),
            (std::pair<std::string, std::string>{"key", "AIza-1"}));
}

// The tool choice goes as Gemini's function-calling mode; the automatic choice is its
// default and is not written.
TEST(GoogleRequest, ToolChoiceIsTheFunctionCallingMode) {
  // A null config means that the body must have no toolConfig key. Required and a named function
  // both use the mode ANY; the named one differs by a list of allowed names that holds just that
  // function.
  const std::pair<ToolChoice, const char*> cases[] = {
      {ToolChoice{ToolChoice::Kind::Auto, {}}, nullptr},
      {ToolChoice{ToolChoice::Kind::None, {}}, R"({"functionCallingConfig":{"mode":"NONE"}})"},
      {ToolChoice{ToolChoice::Kind::Required, {}}, R"({"functionCallingConfig":{"mode":"ANY"}})"},
      {ToolChoice{ToolChoice::Kind::Function, "weather"},
       R"({"functionCallingConfig":{"allowedFunctionNames":["weather"],"mode":"ANY"}})"},
  };
  for (const auto& [choice, config] : cases) {
    LlmRequest r;
    r.model = "gemini-2.5-flash";
    r.tools = std::vector<ToolDef>{testing::weather_tool()};
    r.tool_choice = choice;
    const core::json::Json body = google::build_request(r);
    const core::json::Json* sent = body.find("toolConfig");
    if (!config) {
      EXPECT_EQ(sent, nullptr);
      continue;
    }
    // This has to be an ASSERT, as the next line dereferences the pointer.
    ASSERT_NE(sent, nullptr) << config;
    EXPECT_EQ(sent->dump(), config);
  }
}

TEST(GoogleResponse, DecodesPartsFunctionCallsFinishAndUsage) {
  // "FR" is a placeholder that the loop replaces, quotes included, so that a bare null can stand
  // there as well as a quoted reason. The last part has a number as its text; it adds nothing to
  // the content and does not fail the reply.
  const std::string parts =
      R"({"candidates":[{"content":{"parts":[{"text":"ab"},{"text":"cd"},{"functionCall":{"name":"lookup","args":{}}},)"
      R"({"functionCall":{"name":"no_args"}},{"text":5}]},"finishReason":"FR"}],)"
      R"("usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2,"totalTokenCount":7}})";
  // Function calls turn STOP, and also a null reason, into ToolCall, but MAX_TOKENS outranks them:
  // a reply that was cut off is reported as such even when it holds calls.
  for (auto [reason, want] : {std::pair{"\"STOP\"", FinishReason::ToolCall},
                              std::pair{"\"MAX_TOKENS\"", FinishReason::MaxIterations},
                              std::pair{"null", FinishReason::ToolCall}}) {
    std::string body = parts;
    body.replace(body.find("\"FR\""), 4, reason);
    auto response = google::parse_response(body);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "abcd");
    // A call of a function without parameters comes without "args".
    ASSERT_EQ(response->tool_calls.size(), 2u);
    // Gemini's calls in this reply carry no id, so one is made from the function's name with "fc_"
    // in front.
    EXPECT_EQ(response->tool_calls[0], (ToolCallRequest{"fc_lookup", "lookup", json("{}")}));
    EXPECT_EQ(response->tool_calls[1], (ToolCallRequest{"fc_no_args", "no_args", json("{}")}));
    EXPECT_EQ(response->finish_reason, want) << reason;
    // The total is taken as reported: it stays 7 although 4 and 2 add up to 6.
    EXPECT_EQ(response->usage, (TokenUsage{4, 2, 7}));
  }
  struct Case {
    std::string body;
    std::string content;
    FinishReason finish;
    TokenUsage usage;
  };
  // A body without a candidate (and without a blocked prompt) holds no reply: refused.
  for (std::string_view body : {R"({})", R"({"candidates":[],"usageMetadata":{"promptTokenCount":3}})",
                                R"({"candidates":["x"]})"}) {
    auto none = google::parse_response(body);
    ASSERT_FALSE(none.has_value()) << body;
    EXPECT_EQ(none.error().to_string().find("missing candidates[0] in Gemini response") == std::string::npos, false)
        << none.error().to_string();
  }
  // Once there is a candidate object the rest is optional. Missing content, or parts that are an
  // object and not an array, give an empty text; a missing finish reason reads as Stop and missing
  // usage as zero counts.
  const Case cases[] = {
      {R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", "", FinishReason::MaxIterations, {}},
      {R"({"candidates":[{"content":{"parts":{}}}]})", "", FinishReason::Stop, {}},
  };
  for (const auto& c : cases) {
    auto response = google::parse_response(c.body);
    ASSERT_TRUE(response.has_value()) << c.body;
    EXPECT_EQ(response->content, c.content) << c.body;
    EXPECT_EQ(response->finish_reason, c.finish) << c.body;
    EXPECT_EQ(response->usage, c.usage) << c.body;
  }
  auto refused = google::parse_response("nope");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), WireError::Kind::Malformed);
  EXPECT_EQ(refused.error().to_string(),
            "serialization error: " + core::json::parse("nope").error().to_string());
}

TEST(GoogleStream, EveryTextPartOfTheFirstCandidate) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  };
  // The text parts of a line are joined, "Hi" and " there" giving "Hi there", and function calls
  // among them are passed over. A line with calls alone, a blank or unreadable payload, an empty
  // candidate list and a line without the "data:" prefix all give no value, and no error either.
  const Case cases[] = {
      {R"(data: {"candidates":[{"content":{"parts":[{"text":"Hi"},{"text":" there"}]}}]})", "Hi there"},
      {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}},{"text":"x"}]}}]})", "x"},
      {R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}}]}}]})", std::nullopt},
      {"data:    ", std::nullopt},
      {"data: {bad", std::nullopt},
      {R"(data:{"candidates":[{"content":{"parts":[{"text":"Hi"}]}}]})", "Hi"},
      {R"(data: {"candidates":[]})", std::nullopt},
      {"[", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(google::parse_stream_chunk(c.line), c.text) << c.line;
}

}  // namespace
}  // namespace verided::llm
