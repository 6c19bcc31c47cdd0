// What the three OpenAI media nodes share, one row per node: registered and declared
// metadata, the construction checks, the governance gate, model and key resolution before
// any request, guarded redirects, failed sendings and the key kept out of every text.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "core/value.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/media_node_fixture.hpp"
#include "support/event_capture.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using test_support::kMediaKey;
using test_support::ScopedEnv;
using test_support::ScopedPosture;
using testing::error_of;
using testing::run;
using verided::testing::LlmProviderFake;
using verided::testing::ServerReply;

struct MediaRow {
  std::string type_name;
  std::function<std::unique_ptr<workflow::NodeFactory>(ProviderBaseUrls)> make;
  std::function<std::unique_ptr<workflow::NodeFactory>()> make_public;
  ValueMap inputs;  // a complete, valid set without `model`
  std::string model_env;
  std::string request_failure;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
};

std::vector<MediaRow> media_rows() {
  return {
      {"AudioNode", [](ProviderBaseUrls u) { return audio_factory(std::move(u)); },
       [] { return audio_factory(); }, ValueMap{{"audio", "AAAA"}}, "WHISPER_MODEL",
       "Whisper API request failed: ", "Audio transcription via OpenAI Whisper API",
       {"ai", "audio", "transcription", "whisper"}, {"audio", "model", "language", "ungoverned"},
       {"text", "model", "duration"}},
      {"TextToSpeechNode", [](ProviderBaseUrls u) { return text_to_speech_factory(std::move(u)); },
       [] { return text_to_speech_factory(); }, ValueMap{{"text", "hi"}}, "TTS_MODEL",
       "TTS API request failed: ", "Convert text to speech audio via OpenAI TTS API",
       {"ai", "tts", "speech", "audio"}, {"text", "model", "voice", "speed", "ungoverned"},
       {"audio", "model", "voice"}},
      {"ImageGenerationNode", [](ProviderBaseUrls u) { return image_generation_factory(std::move(u)); },
       [] { return image_generation_factory(); }, ValueMap{{"prompt", "p"}}, "IMAGE_GEN_MODEL",
       "Image generation API request failed: ", "Generate images from text prompts via OpenAI DALL-E API",
       {"ai", "image", "generation", "dalle"}, {"prompt", "model", "size", "n", "quality", "ungoverned"},
       {"images", "model", "revised_prompt"}},
  };
}

ValueMap media_with_model(ValueMap inputs) {
  inputs.insert("model", "m-1");
  return inputs;
}

std::vector<std::string> media_param_names(const std::vector<workflow::ParamDef>& params) {
  std::vector<std::string> names;
  for (const auto& p : params) names.emplace_back(p.name.view());
  return names;
}

// The node's request failed: its error starts with the row's request-failure text and names
// the cause.
void expect_request_failure(const workflow::NodeResult& out, const MediaRow& row, std::string_view cause) {
  ASSERT_FALSE(out) << row.type_name;
  const std::string message = out.error().message();
  EXPECT_TRUE(message.starts_with("node execution failed: " + row.request_failure)) << message;
  EXPECT_NE(message.find(cause), std::string::npos) << message;
}

class MediaNodesTest : public test_support::MediaNodeTest {
 protected:
  std::unique_ptr<workflow::Node> node(const MediaRow& row, ValueMap config = {}) {
    return node_of(row.make, std::move(config));
  }
};

TEST_F(MediaNodesTest, MetadataAndConstruction) {
  for (const MediaRow& row : media_rows()) {
    const auto factory = row.make_public();
    const auto& meta = factory->metadata();
    EXPECT_EQ(meta.type_name, row.type_name);
    EXPECT_EQ(meta.category, "ai");
    EXPECT_EQ(meta.version, "0.1.0");
    EXPECT_EQ(meta.description, row.description);
    EXPECT_EQ(meta.tags, row.tags) << row.type_name;
    EXPECT_EQ(media_param_names(meta.inputs), row.input_names) << row.type_name;
    EXPECT_EQ(media_param_names(meta.outputs), row.output_names) << row.type_name;
    for (const auto& p : meta.inputs) {
      EXPECT_EQ(p.description.has_value(), p.name == "ungoverned") << row.type_name << " " << p.name.view();
      EXPECT_EQ(p.required, p.name == "audio" || p.name == "text" || p.name == "prompt") << p.name.view();
    }
    auto made = node(row);
    for (const auto& p : made->input_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
    for (const auto& p : made->output_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();

    EXPECT_TRUE(factory->create(ValueMap{{"timeout_ms", 250}})) << row.type_name;
    auto unknown = factory->create(ValueMap{{"timeout_ms", 250}, {"anything", 1}});
    ASSERT_FALSE(unknown) << row.type_name;
    EXPECT_TRUE(unknown.error().message().starts_with(
        fmt::format("unknown parameter(s) for node '{}': [\"anything\"]", row.type_name)))
        << unknown.error().message();
    const std::vector<std::pair<Value, std::string>> unbounded_rows{
        {Value(0), "0"}, {Value(-1), "-1"}, {Value("250"), "a string (value not shown)"},
        {Value(true), "a boolean (value not shown)"}};
    for (const auto& [timeout, got] : unbounded_rows) {
      auto unbounded = factory->create(ValueMap{{"timeout_ms", timeout}});
      ASSERT_FALSE(unbounded) << row.type_name << " " << timeout.debug();
      EXPECT_EQ(unbounded.error().message(), "invalid input 'timeout_ms': expected an integer of 1 or more, got " + got);
    }
    auto refused = factory->create(ValueMap{{"ungoverned", "yes"}});
    ASSERT_FALSE(refused) << row.type_name;
    EXPECT_TRUE(refused.error().message().starts_with("invalid input 'ungoverned'")) << refused.error().message();
  }
}

TEST_F(MediaNodesTest, GovernanceGateComesFirstAndOnlyConfigurationOptsOut) {
  ScopedPosture on(true);
  ScopedEnv no_key{{"OPENAI_API_KEY", std::nullopt}};
  for (const MediaRow& row : media_rows()) {
    auto governed = node(row);
    ValueMap inputs = media_with_model(row.inputs);
    inputs.insert("ungoverned", true);
    const std::string refusal = error_of(run(*governed, inputs));
    EXPECT_NE(refusal.find(fmt::format("Remedies for the {} node", row.type_name)), std::string::npos) << refusal;
    EXPECT_NE(error_of(run(*governed, ValueMap{})).find("VERIDED_GOVERNANCE_REQUIRED"), std::string::npos);
    // Opted out at construction, the node goes on to the next step: the missing key.
    auto opted_out = node(row, ValueMap{{"ungoverned", true}});
    EXPECT_EQ(error_of(run(*opted_out, media_with_model(row.inputs))),
              "node execution failed: API key not found for provider OpenAI: set OPENAI_API_KEY in .env");
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(MediaNodesTest, ModelAndKeyAreResolvedAtEachExecutionBeforeAnyRequest) {
  for (const MediaRow& row : media_rows()) {
    auto made = node(row);
    const auto before = fake_.requests().size();
    EXPECT_EQ(error_of(run(*made, row.inputs)),
              fmt::format("node execution failed: no model specified: provide 'model' input or set {} in .env",
                          row.model_env));
    {
      ScopedEnv no_key{{"OPENAI_API_KEY", ""}, {row.model_env.c_str(), "m-env"}};
      EXPECT_EQ(error_of(run(*made, row.inputs)),
                "node execution failed: API key not found for provider OpenAI: set OPENAI_API_KEY in .env");
    }
    EXPECT_EQ(fake_.requests().size(), before) << row.type_name;
    ScopedEnv model{{row.model_env.c_str(), "m-env"}};
    auto out = run(*made, row.inputs);
    ASSERT_TRUE(out) << row.type_name << ": " << error_of(out);
    EXPECT_EQ(out->find("model")->as_string().view(), "m-env");
  }
  EXPECT_EQ(fake_.requests().size(), 3u);
}

TEST_F(MediaNodesTest, SendingFailuresAndRedirectsToLoopbackAreRefused) {
  for (const MediaRow& row : media_rows()) {
    auto made = node(row);
    fake_.script({LlmProviderFake::redirect_reply(fake_.url("/v1/elsewhere"))});
    const auto before = fake_.requests().size();
    auto out = run(*made, media_with_model(row.inputs));
    expect_request_failure(out, row, "redirect refused: target is a private network address");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().source(), nullptr);
    EXPECT_EQ(fake_.requests().size(), before + 1) << "the redirect is never followed";

    // A server that is gone.
    ProviderBaseUrls dead;
    dead.fill("http://127.0.0.1:1/v1");
    auto factory = row.make(dead);
    auto unreachable = testing::make_node(*factory);
    auto failed = run(*unreachable, media_with_model(row.inputs));
    EXPECT_TRUE(error_of(failed).starts_with("node execution failed: " + row.request_failure)) << error_of(failed);
  }
}

TEST_F(MediaNodesTest, TheConfiguredTimeOutEndsARequestTheProviderHoldsBack) {
  for (const MediaRow& row : media_rows()) {
    // The reply comes well inside the default two minutes, far outside the configured bound.
    ServerReply slow = LlmProviderFake::status_reply(200, "{}");
    slow.delay = std::chrono::milliseconds(2000);
    fake_.script({slow});
    auto made = node(row, ValueMap{{"timeout_ms", 20}});
    expect_request_failure(run(*made, media_with_model(row.inputs)), row, "timed out: total time-out of 20ms elapsed");
  }
}

TEST_F(MediaNodesTest, TheKeyAppearsInNoErrorOrEvent) {
  verided::testing::DiagCapture capture(observability::Level::Trace);
  std::vector<workflow::NodeResult> results;
  for (const MediaRow& row : media_rows()) {
    auto made = node(row);
    fake_.script({LlmProviderFake::status_reply(401, R"({"error":"no"})")});
    results.push_back(run(*made, media_with_model(row.inputs)));
    fake_.script({LlmProviderFake::redirect_reply("http://localhost/x")});
    results.push_back(run(*made, media_with_model(row.inputs)));
    // A bearer value that cannot be a header value fails the sending.
    ScopedEnv bad{{"OPENAI_API_KEY", fmt::format("{}\r\n", kMediaKey)}};
    const auto before = fake_.requests().size();
    results.push_back(run(*made, media_with_model(row.inputs)));
    EXPECT_TRUE(error_of(results.back()).starts_with("node execution failed: " + row.request_failure))
        << error_of(results.back());
    EXPECT_EQ(fake_.requests().size(), before);
  }
  std::string everything;
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    everything += r.error().message() + r.error().debug();
  }
  for (const auto& e : capture.events()) {
    everything += e.message;
    for (const auto& f : e.fields) everything += f.value;
  }
  EXPECT_EQ(everything.find("SECRET"), std::string::npos) << everything;
}

}  // namespace
}  // namespace verided::nodes::ai
