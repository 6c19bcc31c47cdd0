// TextToSpeechNode against the fake provider on loopback: the JSON body for each form of
// input (voice, clamped speed, model), the audio bytes returned as Base64, and the
// failure texts.
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "core/value.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/media_node_fixture.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using test_support::kMediaKey;
using test_support::ScopedEnv;
using testing::error_of;
using testing::run;
using verided::testing::LlmProviderFake;

class TextToSpeechNodeTest : public test_support::MediaNodeTest {
 protected:
  // Takes no configuration: voice, speed and model are given as inputs of each run, so one node
  // can serve all rows of a test.
  std::unique_ptr<workflow::Node> speech() {
    return node_of([](auto urls) { return text_to_speech_factory(urls); });
  }
};

TEST_F(TextToSpeechNodeTest, SendsTheBodyForEachFormOfInput) {
  struct Row {
    std::string name;
    ValueMap inputs;  // `text` "hi" and `model` "tts-1" unless given
    // Compared as raw text, so the key order and the number form count: the speed is written as a
    // float, 1.0 and not 1.
    std::string body;
    std::string voice;
  };
  // The speed is held between 0.25 and 4.0: 10.0 becomes 4.0, 0.1 becomes 0.25 and 1.5 stays. The
  // voice is not checked against a list; its quotes are only escaped for JSON. An empty text or
  // model counts as given and is sent empty.
  const std::vector<Row> rows{
      {"defaults", {}, R"({"input":"hi","model":"tts-1","speed":1.0,"voice":"alloy"})", "alloy"},
      {"speed above the range", {{"speed", 10.0}}, R"({"input":"hi","model":"tts-1","speed":4.0,"voice":"alloy"})",
       "alloy"},
      {"speed below the range", {{"speed", 0.1}}, R"({"input":"hi","model":"tts-1","speed":0.25,"voice":"alloy"})",
       "alloy"},
      {"speed in range", {{"speed", 1.5}}, R"({"input":"hi","model":"tts-1","speed":1.5,"voice":"alloy"})", "alloy"},
      {"integer speed is a number", {{"speed", 2}}, R"({"input":"hi","model":"tts-1","speed":2.0,"voice":"alloy"})",
       "alloy"},
      {"undocumented voice sent unchanged", {{"voice", "Basso \"profondo\""}},
       R"({"input":"hi","model":"tts-1","speed":1.0,"voice":"Basso \"profondo\""})", "Basso \"profondo\""},
      {"empty text and empty model", {{"text", ""}, {"model", ""}},
       R"({"input":"","model":"","speed":1.0,"voice":"alloy"})", "alloy"},
  };
  // Set during the rows as well, so they also show that a model input, even an empty one, wins
  // over the variable.
  ScopedEnv model{{"TTS_MODEL", "tts-env"}};
  auto node = speech();
  for (const Row& row : rows) {
    ValueMap inputs = row.inputs;
    // Defaults go in only where the row has no entry at all, which keeps the empty strings of the
    // last row.
    if (!inputs.find("text")) inputs.insert("text", "hi");
    if (!inputs.find("model")) inputs.insert("model", "tts-1");
    auto out = run(*node, std::move(inputs));
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    const auto request = last_request();
    EXPECT_EQ(request.target, "/v1/audio/speech") << row.name;
    EXPECT_EQ(request.header("authorization"), fmt::format("Bearer {}", kMediaKey)) << row.name;
    EXPECT_EQ(request.header("content-type"), "application/json") << row.name;
    EXPECT_EQ(request.body, row.body) << row.name;
    // The expected text and model are read back from the expected body, so the row needs no fields
    // of its own for them: only a body with an empty input or model departs from "hi" and "tts-1".
    const std::string sent_text = row.body.find(R"("input":"")") != std::string::npos ? "" : "hi";
    const std::string sent_model = row.body.find(R"("model":"")") != std::string::npos ? "" : "tts-1";
    // The fake's audio depends on the text it received, so this ties the output to the sent
    // request. The voice comes back as given, and the applied speed is not among the outputs.
    EXPECT_EQ(*out, (ValueMap{{"audio", core::base64_encode(LlmProviderFake::speech_audio_for(sent_text))},
                              {"model", sent_model},
                              {"voice", row.voice}}))
        << row.name;
  }
  // Without a model input the variable is read at each execution.
  auto out = run(*node, ValueMap{{"text", "hi"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("model")->as_string().view(), "tts-env");
  // The variable is still set, so a model of the wrong kind is not passed over in favour of it.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"text", "hi"}, {"model", 1}})),
            "invalid input 'model': expected a string, got an integer (value not shown)");
  // A voice or a speed of another kind is refused, never replaced by the default.
  EXPECT_EQ(error_of(run(*node, {{"text", "hi"}, {"model", "tts-1"}, {"voice", 3}})),
            "invalid input 'voice': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, {{"text", "hi"}, {"model", "tts-1"}, {"speed", "fast"}})),
            "invalid input 'speed': expected a finite number, got a string (value not shown)");
}

TEST_F(TextToSpeechNodeTest, ReplyBytesComeBackAsStandardBase64) {
  struct Row {
    std::string bytes;
    std::string audio;
  };
  // The length 3 is needed because a string built from the plain literal would end at its zero
  // byte. The bits of fb ff 00 split into 62, 63, 60 and 0, which are +, /, 8 and A, so the row
  // tells the standard alphabet from the URL one. Four bytes leave one over, hence the two padding
  // signs. An empty body is a success with empty audio.
  const std::vector<Row> rows{
      {"", ""},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
      {"abcd", "YWJjZA=="},
  };
  auto node = speech();
  for (const Row& row : rows) {
    fake_.script({LlmProviderFake::text_reply(200, row.bytes, "audio/mpeg")});
    auto out = run(*node, ValueMap{{"text", "hi"}, {"model", "tts-1"}});
    ASSERT_TRUE(out) << row.audio << ": " << error_of(out);
    EXPECT_EQ(out->find("audio")->as_string().view(), row.audio);
  }
}

TEST_F(TextToSpeechNodeTest, StatusFailureQuotesTheBodyAsReceived) {
  // The blanks inside the 400 body stay in the message, so the body is not parsed and written
  // again. The 299 row shows that success is not limited to 200; "<ok>" is what error_of returns
  // for a run that succeeded.
  const std::vector<std::pair<verided::testing::ServerReply, std::string>> rows{
      {LlmProviderFake::status_reply(400, R"({ "error": {"message": "bad voice"} })"),
       R"(node execution failed: TTS API returned 400 Bad Request: { "error": {"message": "bad voice"} })"},
      {LlmProviderFake::text_reply(503, "busy"), "node execution failed: TTS API returned 503 Service Unavailable: busy"},
      {LlmProviderFake::text_reply(299, ""), "<ok>"},
  };
  auto node = speech();
  for (const auto& [reply, error] : rows) {
    fake_.script({reply});
    auto out = run(*node, ValueMap{{"text", "hi"}, {"model", "tts-1"}});
    EXPECT_EQ(error_of(out), error);
    if (!out) {
      // The status and body are carried by the message alone, with no underlying error attached.
      EXPECT_EQ(out.error().source(), nullptr);
    }
  }
}

TEST_F(TextToSpeechNodeTest, MissingTextIsReportedBeforeModelAndKey) {
  // With no key to be found, a node that looked for the key first would report that. No row gives
  // a model either, so each expected text also shows its input check coming first.
  ScopedEnv no_key{{"OPENAI_API_KEY", std::nullopt}};
  auto node = speech();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A speed that is not a finite number is refused, never sent as null.
  const std::vector<std::pair<ValueMap, std::string>> rows{
      {ValueMap{}, "missing required input: text"},
      {ValueMap{{"text", 5}}, "invalid input 'text': expected a string, got an integer (value not shown)"},
      {ValueMap{{"text", "hi"}, {"speed", nan}}, "invalid input 'speed': expected a finite number, got nan"}};
  for (const auto& [inputs, error] : rows) EXPECT_EQ(error_of(run(*node, inputs)), error);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace verided::nodes::ai
