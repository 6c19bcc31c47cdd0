// AudioNode against the fake provider on loopback: the upload form as the fake parses it,
// the reply mapped into the outputs, the failure texts, and Base64 that is refused before
// anything is sent.
#include <gtest/gtest.h>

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
using verided::testing::FormPart;
using verided::testing::LlmProviderFake;
using verided::testing::parse_form;

// Adds the audio node's factory to the shared media fixture, whose fake provider and request
// helpers the tests below use. The factory receives the fixture's URLs, which is how the node
// comes to call the fake.
class AudioNodeTest : public test_support::MediaNodeTest {
 protected:
  std::unique_ptr<workflow::Node> audio() { return node_of([](auto urls) { return audio_factory(urls); }); }
};

// Flattens a form part into one line, so that comparing lists of lines checks content and order
// together. A part without a file name shows "-", and an empty content type leaves nothing between
// its bars, as in "model|-||whisper-1". The body is copied as raw bytes, NUL included.
std::string audio_part_line(const FormPart& p) {
  return fmt::format("{}|{}|{}|{}", p.name, p.file_name.value_or("-"), p.content_type, p.body);
}

// Each row sends one recording and checks both ends: the form parts that arrived at the fake and
// the outputs made from its reply.
TEST_F(AudioNodeTest, UploadsTheRecordingAsAFormTheServiceParses) {
  // Bytes that look like framing: CRLF, a dash line, NUL and high bytes.
  const std::string recording("RIFF\r\n--\0\xff\xfe wav", 14);
  struct Row {
    std::string name;
    ValueMap inputs;
    std::optional<std::string> env_model;
    std::vector<std::string> parts;  // name|file name|content type|content
    std::string model;
    double duration;  // the fake reports the size of the file it received
  };
  // The parts have a fixed order: file, model, response_format, then language if given. An empty
  // text differs from an absent one here: an empty `model` is sent as it is and does not fall back
  // to WHISPER_MODEL, and an empty `language` still makes a part. The expected durations are byte
  // counts: 14 for the recording, whose explicit length keeps the bytes after its NUL, 1 for
  // "AA==" and 3 for "AAAA".
  const std::vector<Row> rows{
      {"model and language given",
       {{"audio", core::base64_encode(recording)}, {"model", "whisper-1"}, {"language", "de"}},
       "ignored",
       {"file|audio.wav|audio/wav|" + recording, "model|-||whisper-1", "response_format|-||verbose_json",
        "language|-||de"},
       "whisper-1",
       14.0},
      {"no model: the variable; no language: no part",
       {{"audio", "AA=="}},
       "whisper-env",
       {std::string("file|audio.wav|audio/wav|") + '\0', "model|-||whisper-env", "response_format|-||verbose_json"},
       "whisper-env",
       1.0},
      {"empty model sent as it is, empty recording, empty language kept",
       {{"audio", ""}, {"model", ""}, {"language", ""}},
       "whisper-env",
       {"file|audio.wav|audio/wav|", "model|-||", "response_format|-||verbose_json", "language|-||"},
       "",
       0.0},
      {"the variable may be empty", {{"audio", "AAAA"}}, "", {"file|audio.wav|audio/wav|" + std::string(3, '\0'),
                                                                "model|-||", "response_format|-||verbose_json"},
       "", 3.0},
  };
  fake_.set_reply_text("hallo welt");
  auto node = audio();
  for (const Row& row : rows) {
    // The node was built before this variable was set, so the rows also show that WHISPER_MODEL is
    // read at each run and not at construction.
    ScopedEnv model{{"WHISPER_MODEL", row.env_model}};
    auto out = run(*node, row.inputs);
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    const auto request = last_request();
    EXPECT_EQ(request.method, "POST") << row.name;
    EXPECT_EQ(request.target, "/v1/audio/transcriptions") << row.name;
    EXPECT_EQ(request.header("authorization"), fmt::format("Bearer {}", kMediaKey)) << row.name;
    // The body is parsed back instead of compared as text, so the test does not depend on the
    // boundary. The CRLF and dashes inside the recording must not end its part early.
    const auto parts = parse_form(request);
    ASSERT_TRUE(parts) << row.name << ": " << request.body;
    std::vector<std::string> lines;
    for (const FormPart& p : *parts) lines.push_back(audio_part_line(p));
    EXPECT_EQ(lines, row.parts) << row.name;
    EXPECT_EQ(*out, (ValueMap{{"text", "hallo welt"}, {"model", row.model}, {"duration", row.duration}})) << row.name;
  }
  // A model or a language of another kind is refused, never replaced by the variable or dropped.
  EXPECT_EQ(error_of(run(*node, {{"audio", "AA=="}, {"model", 7}})),
            "invalid input 'model': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*node, {{"audio", "AA=="}, {"model", "m"}, {"language", 5}})),
            "invalid input 'language': expected a string, got an integer (value not shown)");
}

// A reply with status 200 that is valid JSON succeeds even when its fields are absent or of
// another kind.
TEST_F(AudioNodeTest, RepliesMapIntoTextAndDuration) {
  struct Row {
    std::string reply;
    std::string text;
    double duration;
  };
  // An integer duration of 12 becomes 12.0. A `text` that is a number gives an empty text, and a
  // duration that is a string gives 0.0. A reply that is an array has no fields at all, so both
  // defaults apply. Other fields, such as `language`, are left out of the outputs.
  const std::vector<Row> rows{
      {R"({"text":"hi"})", "hi", 0.0},
      {R"({"text":"hi","duration":12})", "hi", 12.0},
      {R"({"text":"x","duration":1.25,"language":"en"})", "x", 1.25},
      {R"({"text":5,"duration":"long"})", "", 0.0},
      {R"(["text","hi"])", "", 0.0},
  };
  auto node = audio();
  for (const Row& row : rows) {
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto out = run(*node, ValueMap{{"audio", "AAAA"}, {"model", "whisper-1"}});
    ASSERT_TRUE(out) << row.reply << ": " << error_of(out);
    // The `model` output is the one that was sent, since none of these replies names a model.
    EXPECT_EQ(*out, (ValueMap{{"text", row.text}, {"model", "whisper-1"}, {"duration", row.duration}})) << row.reply;
  }
}

TEST_F(AudioNodeTest, ReplyFailuresCarryTheirMessageOnly) {
  struct Row {
    verided::testing::ServerReply reply;
    std::string error;  // a prefix when it ends in ": "
  };
  // The body is parsed before the status is judged. A 502 with an HTML body is therefore reported
  // as a parse failure without its status, while a 401 with a JSON body names the status and
  // quotes the body in compact form, without its spaces.
  const std::vector<Row> rows{
      {LlmProviderFake::status_reply(401, R"({ "error" : { "message" : "bad key" } })"),
       R"(node execution failed: Whisper API returned 401 Unauthorized: {"error":{"message":"bad key"}})"},
      {LlmProviderFake::status_reply(599, "[1, 2]"),
       "node execution failed: Whisper API returned 599 <unknown status code>: [1,2]"},
      {LlmProviderFake::text_reply(502, "<html>Bad Gateway</html>"),
       "node execution failed: Failed to parse Whisper response: "},
      {LlmProviderFake::text_reply(200, ""), "node execution failed: Failed to parse Whisper response: "},
  };
  auto node = audio();
  for (const Row& row : rows) {
    fake_.script({row.reply});
    auto out = run(*node, ValueMap{{"audio", "AAAA"}, {"model", "whisper-1"}});
    ASSERT_FALSE(out) << row.error;
    const std::string message = out.error().message();
    // The parser's own wording is left open: the message must start with the expected prefix and
    // have something after it.
    if (row.error.ends_with(": "))
      EXPECT_TRUE(message.starts_with(row.error) && message.size() > row.error.size()) << message;
    else
      EXPECT_EQ(message, row.error);
    // The cause is already part of the message, so no separate source is attached, not even for
    // the parse failures.
    EXPECT_EQ(out.error().source(), nullptr) << message;
  }
  // Each run makes one request, four in all. A retry would raise the count, whatever the status.
  EXPECT_EQ(fake_.requests().size(), rows.size()) << "nothing is retried";
}

// The decoder takes the standard alphabet with exact padding. Nothing is stripped first, neither
// line breaks nor a data URL prefix.
TEST_F(AudioNodeTest, Base64IsDecodedStrictlyAndNothingIsSentOnFailure) {
  struct Row {
    std::string audio;
    std::string reason;
  };
  // Symbols are given as character codes and offsets count from 0, so 58 at offset 4 is the colon
  // of "data:". The length reported for "AAAAA===" includes the padding. The last two rows have
  // leftover bits that are not zero: two symbols carry 12 bits for one byte, and "B" stands for
  // 000001, so its low four bits would be lost. In "AAB=" it is the low two bits.
  const std::vector<Row> rows{
      {"AAAA\nAAAA", "Invalid symbol 10, offset 4."},
      {"data:audio/wav;base64,AAAA", "Invalid symbol 58, offset 4."},
      {"ab-_", "Invalid symbol 45, offset 2."},
      {"AAAA AAA", "Invalid symbol 32, offset 4."},
      {"AA=A", "Invalid symbol 61, offset 2."},
      {"A", "Invalid input length: 1"},
      {"AAAAA===", "Invalid input length: 8"},
      {"AAA", "Invalid padding"},
      {"AA", "Invalid padding"},
      {"AA=", "Invalid padding"},
      {"AAAA=", "Invalid padding"},
      {"AB==", "Invalid last symbol 66, offset 1."},
      {"AAB=", "Invalid last symbol 66, offset 2."},
  };
  auto node = audio();
  for (const Row& row : rows) {
    auto out = run(*node, ValueMap{{"audio", row.audio}, {"model", "whisper-1"}});
    EXPECT_EQ(error_of(out), "node execution failed: invalid base64 audio data: " + row.reason) << row.audio;
  }
  // Decoding comes before the upload, so none of the thirteen rows may reach the fake.
  EXPECT_TRUE(fake_.requests().empty());
}

// Input kinds are checked before the key is looked up, so the caller hears about its own input
// first.
TEST_F(AudioNodeTest, MissingAudioIsReportedBeforeModelAndKey) {
  // With the key unset, a lookup made too early would show up as a missing-key message in place of
  // the expected ones.
  ScopedEnv no_key{{"OPENAI_API_KEY", std::nullopt}};
  auto node = audio();
  // A bytes value is refused even though its content would be valid Base64 text, since the input
  // must be a string. In the last row the audio is fine, and the wrong `language` is still
  // reported ahead of the missing key.
  const std::vector<std::pair<ValueMap, std::string>> rows{
      {ValueMap{}, "missing required input: audio"},
      {ValueMap{{"audio", 5}}, "invalid input 'audio': expected a string, got an integer (value not shown)"},
      {ValueMap{{"audio", Value::bytes("AAAA")}}, "invalid input 'audio': expected a string, got bytes (value not shown)"},
      {ValueMap{{"audio", "AAAA"}, {"language", 5}},
       "invalid input 'language': expected a string, got an integer (value not shown)"}};
  for (const auto& [inputs, error] : rows) EXPECT_EQ(error_of(run(*node, inputs)), error);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace verided::nodes::ai
