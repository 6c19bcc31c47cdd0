// VisionNode against the fake provider on loopback: one row per provider and image form,
// the reply paths and token counts, the failure texts, refused redirects, the order of the
// input checks, the governance gate and the key kept out of every text.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/provider_fixture.hpp"
#include "support/event_capture.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using test_support::ScopedEnv;
using test_support::ScopedPosture;
using testing::error_of;
using testing::run;
using verided::testing::LlmProviderFake;
using verided::testing::ServerReply;

// The word SECRET in the key is what the last test searches for in errors and events, so a changed
// key has to keep it.
constexpr const char* kVisionKey = "sk-vision-SECRET-4242";

// A fake provider, every key variable set to its key, no default model, posture off; each
// provider under a prefix of its own, so that a request shows which provider it went to.
class VisionNodeTest : public test_support::ProviderNodeTest {
 protected:
  // The prefixes stand in the same provider order as the key variables in provider_env: the second
  // belongs to Anthropic and the third to Google. Swapping two would send a correct request to a
  // target that the tests reject.
  VisionNodeTest()
      : ProviderNodeTest(kVisionKey, {"VISION_MODEL"},
                         {"/v1", "/anthropic", "/v1beta", "/mistral", "/cohere", "/deepseek"}) {}
  // The configuration is fixed when the node is made, while inputs, keys and the default model are
  // read at each run. Most tests therefore make one node and change only what surrounds it.
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    return node_of([](ProviderBaseUrls urls) { return vision_factory(std::move(urls)); }, std::move(config));
  }
};

// The JSON text as the node writes it: keys sorted, no spaces.
std::string vision_canonical(std::string_view json) {
  // Parsing and writing again lets the rows spread their JSON over several lines in a readable key
  // order and still be compared with the sent body as exact text.
  auto parsed = core::json::parse(json);
  EXPECT_TRUE(parsed) << json;
  // Unparseable JSON in a row gives an empty text, so the comparison with the sent body fails as
  // well and no error value is read as a result.
  return parsed ? parsed->dump() : std::string();
}

// Exactly two entries: the output maps are compared whole, so a total passed on by the node would
// be noticed.
ValueMap vision_usage(std::int64_t prompt, std::int64_t completion) {
  return ValueMap{{"prompt_tokens", prompt}, {"completion_tokens", completion}};
}

// Complete and valid inputs without a provider, which means OpenAI; tests add just the entry they
// are about.
ValueMap vision_inputs(ValueMap extra) {
  ValueMap inputs{{"image", "aGVsbG8="}, {"prompt", "What is this?"}, {"model", "gpt-4o"}};
  for (const auto& [key, value] : extra) inputs.insert(key, value);
  return inputs;
}

TEST_F(VisionNodeTest, EachProviderAndImageFormGetsItsRequest) {
  const std::string bearer = fmt::format("Bearer {}", kVisionKey);
  struct Row {
    std::string name;
    ValueMap inputs;
    std::string target;
    // The header that carries the key differs by provider: authorization with a Bearer value for
    // OpenAI, x-api-key for Anthropic and x-goog-api-key for Google, the last two with the bare
    // key.
    std::string auth_header;
    std::string auth_value;
    std::string body;
  };
  const std::vector<Row> rows{
      {"openai link; a claude model does not choose the provider",
       {{"image", "https://img.test/cat.png"}, {"prompt", "Describe"}, {"model", "claude-3-5-sonnet"}},
       "/v1/chat/completions", "authorization", bearer,
       R"({"model":"claude-3-5-sonnet","max_tokens":1024,"messages":[{"role":"user","content":[
           {"type":"text","text":"Describe"},
           {"type":"image_url","image_url":{"url":"https://img.test/cat.png"}}]}]})"},
      {"openai base64",
       {{"image", "aGVsbG8="}, {"prompt", "Describe"}, {"model", "gpt-4o"}, {"provider", "openai"}},
       "/v1/chat/completions", "authorization", bearer,
       R"({"model":"gpt-4o","max_tokens":1024,"messages":[{"role":"user","content":[
           {"type":"text","text":"Describe"},
           {"type":"image_url","image_url":{"url":"data:image/png;base64,aGVsbG8="}}]}]})"},
      {"openai: capital HTTPS is base64, a null max_tokens means the default, a null provider is absent",
       {{"image", "HTTPS://img.test/a.png"}, {"prompt", "Q"}, {"model", "m"}, {"provider", Value()}, {"max_tokens", Value()}},
       "/v1/chat/completions", "authorization", bearer,
       R"({"model":"m","max_tokens":1024,"messages":[{"role":"user","content":[
           {"type":"text","text":"Q"},
           {"type":"image_url","image_url":{"url":"data:image/png;base64,HTTPS://img.test/a.png"}}]}]})"},
      {"openai: a data URL gets a second prefix; empty prompt sent as it is",
       {{"image", "data:image/jpeg;base64,/9j/"}, {"prompt", ""}, {"model", "m"}, {"max_tokens", 5}},
       "/v1/chat/completions", "authorization", bearer,
       R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":[
           {"type":"text","text":""},
           {"type":"image_url","image_url":{"url":"data:image/png;base64,data:image/jpeg;base64,/9j/"}}]}]})"},
      {"anthropic link, image first",
       {{"image", "http://img.test/cat.png"}, {"prompt", "Describe"}, {"model", "claude-3-5-sonnet"},
        {"provider", "anthropic"}, {"max_tokens", 512}},
       "/anthropic/messages", "x-api-key", kVisionKey,
       R"({"model":"claude-3-5-sonnet","max_tokens":512,"messages":[{"role":"user","content":[
           {"type":"image","source":{"type":"url","url":"http://img.test/cat.png"}},
           {"type":"text","text":"Describe"}]}]})"},
      {"anthropic base64: a data URL is sent whole as data",
       {{"image", "data:image/jpeg;base64,/9j/"}, {"prompt", "Describe"}, {"model", "gpt-4o"},
        {"provider", "anthropic"}, {"max_tokens", 0}},
       "/anthropic/messages", "x-api-key", kVisionKey,
       R"({"model":"gpt-4o","max_tokens":0,"messages":[{"role":"user","content":[
           {"type":"image","source":{"type":"base64","media_type":"image/png","data":"data:image/jpeg;base64,/9j/"}},
           {"type":"text","text":"Describe"}]}]})"},
      {"google link is sent as inline data, unchanged",
       {{"image", "https://img.test/cat.png"}, {"prompt", "Describe"}, {"model", "gemini/pro vision"},
        {"provider", "google"}},
       "/v1beta/models/gemini%2Fpro%20vision:generateContent", "x-goog-api-key", kVisionKey,
       R"({"contents":[{"parts":[{"text":"Describe"},
           {"inlineData":{"mimeType":"image/png","data":"https://img.test/cat.png"}}]}],
           "generationConfig":{"maxOutputTokens":1024}})"},
      {"google base64, empty image",
       {{"image", ""}, {"prompt", "Describe"}, {"model", "gemini-1.5-pro"}, {"provider", "google"},
        {"max_tokens", 64}},
       "/v1beta/models/gemini-1.5-pro:generateContent", "x-goog-api-key", kVisionKey,
       R"({"contents":[{"parts":[{"text":"Describe"},{"inlineData":{"mimeType":"image/png","data":""}}]}],
           "generationConfig":{"maxOutputTokens":64}})"},
  };
  // The blanks and the line break around the words would be lost if the node trimmed the answer.
  fake_.set_reply_text("  a cat \n");
  auto vision = node();
  for (const Row& row : rows) {
    auto out = run(*vision, row.inputs);
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    // The last entry belongs to this row because the assertion above has already established that
    // the run succeeded.
    const auto request = fake_.requests().back();
    EXPECT_EQ(request.method, "POST") << row.name;
    EXPECT_EQ(request.target, row.target) << row.name;
    EXPECT_EQ(request.header(row.auth_header), row.auth_value) << row.name;
    EXPECT_EQ(request.header("content-type"), "application/json") << row.name;
    EXPECT_EQ(request.body, vision_canonical(row.body)) << row.name;
    // The fake answers each family with its success shape: text untrimmed, 7 and 3 tokens.
    EXPECT_EQ(*out, (ValueMap{{"response", "  a cat \n"},
                              {"model", row.inputs.find("model")->as_string().str()},
                              {"usage", vision_usage(7, 3)}}))
        << row.name;
  }
  // One request for each row: the node neither repeats a call nor makes an extra one, such as
  // fetching a linked image from the fake.
  EXPECT_EQ(fake_.requests().size(), rows.size());
  // A provider of another kind is refused, never read as OpenAI.
  EXPECT_EQ(error_of(run(*vision, {{"image", "https://img.test/a.png"}, {"prompt", "Q"}, {"model", "m"}, {"provider", 7}})),
            "invalid input 'provider': expected a string, one of \"openai\", \"anthropic\", \"google\", got an integer (value not shown)");
}

TEST_F(VisionNodeTest, RepliesMapIntoTheOutputsOrAnEmptyAnswer) {
  struct Row {
    std::string name;
    std::string provider;
    std::string reply;
    std::string response;
    ValueMap usage;
  };
  // Each count is read by itself and becomes 0 when it is absent, a text, a fraction or too large
  // for 64 bits, as 99999999999999999999 is; a negative count such as -2 passes unchanged. Only
  // the first choice, block or candidate part supplies the answer, so a later text does not fill
  // in for a first block without one. Google's counts come from usageMetadata alone, and the 100
  // under usage is ignored. A reply of an unexpected shape gives an empty answer with zero counts,
  // not a failure.
  const std::vector<Row> rows{
      {"openai, no choices", "openai", R"({"choices":[]})", "", vision_usage(0, 0)},
      {"openai, the total is dropped", "openai",
       R"({"choices":[{"message":{"content":"ok"}}],"usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})",
       "ok", vision_usage(12, 3)},
      {"openai, content not a string; fraction and overflow count as 0", "openai",
       R"({"choices":[{"message":{"content":["x"]}}],"usage":{"prompt_tokens":1.5,"completion_tokens":99999999999999999999}})",
       "", vision_usage(0, 0)},
      {"anthropic, the first block has no text", "anthropic",
       R"({"content":[{"type":"tool_use"},{"type":"text","text":"later"}],"usage":{"input_tokens":5,"output_tokens":-2}})",
       "", vision_usage(5, -2)},
      {"anthropic, an empty text", "anthropic", R"({"content":[{"text":""}],"usage":{"input_tokens":"5"}})", "",
       vision_usage(0, 0)},
      {"google, the first candidate's first part", "google",
       R"({"candidates":[{"content":{"parts":[{"text":"g1"},{"text":"g2"}]}},{"content":{"parts":[{"text":"c2"}]}}],
           "usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":2,"totalTokenCount":10},
           "usage":{"prompt_tokens":100}})",
       "g1", vision_usage(8, 2)},
      {"google, no parts; the OpenAI usage shape is not read", "google",
       R"({"candidates":[{"content":{"parts":[]}}],"usage":{"prompt_tokens":4,"completion_tokens":4}})", "",
       vision_usage(0, 0)},
      {"a reply that is an array", "openai", R"([{"choices":[]}])", "", vision_usage(0, 0)},
  };
  auto vision = node();
  for (const Row& row : rows) {
    // The reply is scripted as a raw body because set_reply_text would have the fake wrap the text
    // in its regular success shape.
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto out = run(*vision, vision_inputs(ValueMap{{"provider", row.provider}}));
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    // The model output repeats the requested name for each provider; it is not taken from the
    // reply.
    EXPECT_EQ(*out, (ValueMap{{"response", row.response}, {"model", "gpt-4o"}, {"usage", row.usage}})) << row.name;
  }
}

// A description the provider withheld or refused is no answer, on each provider's wire; a
// length cut is an answer.
TEST_F(VisionNodeTest, AReplyThatHoldsNoAnswerFailsTheNode) {
  struct Row {
    std::string provider;
    std::string reply;
    std::string error;  // a part of the failure; empty for an answer
  };
  // The finish reason outweighs the text: "A cat" is present in the content_filter row and the
  // node still fails. The second OpenAI row works the other way round: its finish reason is an
  // ordinary stop, but the refusal field makes it a failure, reported under the finish reason
  // "refusal" together with the model's words. Only the length row lets its partial text through.
  const std::vector<Row> rows{
      {"openai", R"({"choices":[{"message":{"content":"A cat"},"finish_reason":"content_filter"}]})",
       "OpenAI reply holds no answer: the model's answer was withheld by the provider"},
      {"openai", R"({"choices":[{"message":{"content":null,"refusal":"I can't describe people."},"finish_reason":"stop"}]})",
       "the model refused to answer (finish reason \"refusal\"): I can't describe people."},
      {"openai", R"({"choices":[{"message":{"content":"A cat"},"finish_reason":"length"}]})", ""},
      {"anthropic", R"({"content":[{"type":"text","text":"A cat"}],"stop_reason":"refusal"})", "holds no answer"},
      {"google", R"({"candidates":[{"content":{"parts":[{"text":"A cat"}]},"finishReason":"IMAGE_SAFETY"}]})",
       "holds no answer"},
  };
  auto vision = node();
  for (const Row& row : rows) {
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto out = run(*vision, vision_inputs(ValueMap{{"provider", row.provider}}));
    // An answer and a failure share the table, so the row's error decides which side is checked;
    // on the failing side a part of the message is enough.
    if (row.error.empty()) {
      ASSERT_TRUE(out) << row.reply << ": " << error_of(out);
      EXPECT_EQ(out->find("response")->as_string().view(), "A cat");
    } else {
      EXPECT_NE(error_of(out).find(row.error), std::string::npos) << error_of(out);
    }
  }
}

TEST_F(VisionNodeTest, FailedRepliesAndRefusedRedirectsGiveTheirTexts) {
  struct Row {
    std::string name;
    ServerReply reply;
    std::string error;  // a prefix when `contains` is set
    std::string contains;
  };
  // The body is parsed before the status is looked at. A 400 with JSON is therefore reported with
  // its status and the body written again without blanks, while a 502 with HTML ends as a parse
  // failure that does not start with the status. The two redirects differ in their refusal: the
  // first leaves the origin that received the key, the second stays on the fake's own origin and
  // is refused because the target is a loopback address.
  const std::vector<Row> rows{
      {"400 with a JSON body: the status and the whole body, compact",
       LlmProviderFake::status_reply(400, R"({"error": {"message": "bad image", "url": "https://u:p@x.test/"}})"),
       R"(node execution failed: Vision API returned 400 Bad Request: {"error":{"message":"bad image","url":"https://u:p@x.test/"}})",
       ""},
      {"502 with an HTML body fails as unparseable, not with its status",
       LlmProviderFake::text_reply(502, "<html>bad gateway</html>"),
       "node execution failed: Failed to parse vision API response: ", ""},
      {"200 that is not JSON", LlmProviderFake::text_reply(200, "plain words"),
       "node execution failed: Failed to parse vision API response: ", ""},
      {"redirect to another origin",
       LlmProviderFake::redirect_reply(fmt::format("http://api.elsewhere.test:{}/v1/chat/completions", fake_.port())),
       "node execution failed: Vision API request failed: ",
       "redirect refused: target leaves the origin the credential header was sent to"},
      {"redirect to loopback", LlmProviderFake::redirect_reply(fake_.url("/v1/chat/completions")),
       "node execution failed: Vision API request failed: ", "redirect refused: target is a private network address"},
  };
  auto vision = node();
  for (const Row& row : rows) {
    fake_.script({row.reply});
    auto out = run(*vision, vision_inputs({}));
    ASSERT_FALSE(out) << row.name;
    const std::string message = out.error().message();
    // The ending ": " decides how a row is compared: such a text is a prefix with open wording
    // after it, any other must match in full. An empty contains is found at position 0 in every
    // message, so the search below demands nothing of those rows.
    if (row.error.ends_with(": "))
      EXPECT_EQ(message.rfind(row.error, 0), 0u) << row.name << ": " << message;
    else
      EXPECT_EQ(message, row.error) << row.name;
    EXPECT_NE(message.find(row.contains), std::string::npos) << row.name << ": " << message;
    // The cause is told in the message only; no underlying error is attached, not even for a
    // refused redirect.
    EXPECT_EQ(out.error().source(), nullptr) << row.name;
  }
  // The loopback redirect points back at the fake, so following it would show up here as a sixth
  // request.
  EXPECT_EQ(fake_.requests().size(), rows.size()) << "nothing is retried, no redirect followed";
}

TEST_F(VisionNodeTest, InputChecksRunInOrderBeforeAnyRequest) {
  struct Row {
    std::string name;
    ValueMap inputs;
    std::string error;
  };
  // The checks run in the order image, prompt, provider, model. The first rows leave several
  // inputs wrong at once, and the expected text names the earliest. An empty image or prompt
  // counts as given, but a null prompt counts as missing. An empty model is the same as none, and
  // the fixture has removed VISION_MODEL, so that row finds no model at all. The token budget has
  // to be an integer of 0 or more, so even the whole number 512.0 is refused for its kind.
  const std::vector<Row> rows{
      {"image before prompt, model and provider", {{"provider", "nope"}},
       "missing required input: image"},
      {"image of another kind", {{"image", 1}, {"prompt", "p"}},
       "invalid input 'image': expected a string, got an integer (value not shown)"},
      {"prompt before model and provider", {{"image", ""}, {"prompt", Value()}, {"provider", "nope"}},
       "missing required input: prompt"},
      {"the provider's word before the model", {{"image", ""}, {"prompt", ""}, {"model", ""}, {"provider", "nope"}},
       "invalid input 'provider': expected one of \"openai\", \"anthropic\", \"google\", got \"nope\""},
      {"model before the key", {{"image", ""}, {"prompt", ""}, {"model", ""}, {"provider", "google"}},
       "node execution failed: no model specified: provide 'model' input or set VISION_MODEL in .env"},
      {"a near miss is refused with the nearest name", {{"image", ""}, {"prompt", ""}, {"model", "m"}, {"provider", "Antropic"}},
       "invalid input 'provider': expected one of \"openai\", \"anthropic\", \"google\", got \"Antropic\" (did you mean \"anthropic\"?)"},
      {"providers outside the three", {{"image", ""}, {"prompt", ""}, {"model", "m"}, {"provider", "mistral"}},
       "invalid input 'provider': expected one of \"openai\", \"anthropic\", \"google\", got \"mistral\""},
      {"a negative token budget", {{"image", ""}, {"prompt", ""}, {"model", "m"}, {"max_tokens", -5}},
       "invalid input 'max_tokens': expected a non-negative integer, got -5"},
      {"a token budget of another kind", {{"image", ""}, {"prompt", ""}, {"model", "m"}, {"max_tokens", 512.0}},
       "invalid input 'max_tokens': expected a non-negative integer, got a float (value not shown)"},
  };
  auto vision = node();
  for (const Row& row : rows) EXPECT_EQ(error_of(run(*vision, row.inputs)), row.error) << row.name;
  {
    // The variable is removed after the node was made and restricted to this block, and the
    // provider input picks which key is looked up; the other keys stay set.
    ScopedEnv no_key{{"ANTHROPIC_API_KEY", std::nullopt}};
    EXPECT_EQ(error_of(run(*vision, vision_inputs(ValueMap{{"provider", "anthropic"}}))),
              "node execution failed: API key not found for provider Anthropic: set ANTHROPIC_API_KEY in .env");
  }
  {
    // The control character cannot stand in a header value. For Google the node reports this while
    // it builds the header and names the header, not the key.
    ScopedEnv bad{{"GOOGLE_API_KEY", fmt::format("{}\x01", kVisionKey)}};
    EXPECT_EQ(error_of(run(*vision, vision_inputs(ValueMap{{"provider", "google"}}))),
              "node execution failed: invalid x-goog-api-key header: failed to parse header value");
  }
  // Stands before the last run of the test, which does send a request.
  EXPECT_TRUE(fake_.requests().empty());
  // The default model is read at each execution, by the same node.
  ScopedEnv model{{"VISION_MODEL", "env-vision"}};
  auto out = run(*vision, ValueMap{{"image", "x"}, {"prompt", "p"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("model")->as_string().view(), "env-vision");
}

TEST_F(VisionNodeTest, TheConfiguredTimeOutEndsARequestTheProviderHoldsBack) {
  // The reply comes well inside the default two minutes, far outside the configured bound.
  ServerReply slow = LlmProviderFake::status_reply(200, LlmProviderFake::openai_success("late", 1, 1));
  // Two seconds against a limit of 20 ms leave a wide margin, so a slow machine does not turn the
  // time-out into a success.
  slow.delay = std::chrono::milliseconds(2000);
  fake_.script({slow});
  auto vision = node(ValueMap{{"timeout_ms", 20}});
  auto out = run(*vision, vision_inputs({}));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("node execution failed: Vision API request failed: "))
      << out.error().message();
  // The message gives the limit in force, which proves that the configured 20 ms were applied and
  // not another limit that happened to end the request.
  EXPECT_NE(out.error().message().find("timed out: total time-out of 20ms elapsed"), std::string::npos)
      << out.error().message();
}

TEST_F(VisionNodeTest, GovernanceGateComesFirstAndOnlyConfigurationOptsOut) {
  ScopedPosture on(true);
  // Making the node succeeds while governance is required; the gate is applied when it runs.
  auto governed = node();
  // The flag arrives as an input here. An input can come from other parts of a workflow, so it
  // does not lift the gate; only the configuration does, as opted_out shows below.
  auto out = run(*governed, vision_inputs(ValueMap{{"ungoverned", true}}));
  EXPECT_NE(error_of(out).find("Remedies for the VisionNode node"), std::string::npos) << error_of(out);
  // Refused before the missing image is noticed.
  EXPECT_NE(error_of(run(*governed, ValueMap{})).find("VERIDED_GOVERNANCE_REQUIRED"), std::string::npos);
  // Counted before the permitted runs, so a request sent in spite of a refusal cannot hide among
  // them.
  EXPECT_TRUE(fake_.requests().empty());

  auto opted_out = node(ValueMap{{"ungoverned", true}});
  EXPECT_TRUE(run(*opted_out, vision_inputs({})));
  // The same governed node now runs without being made again, so the posture is read at each
  // execution and not stored in the node.
  governance::posture::set_override(false);
  EXPECT_TRUE(run(*governed, vision_inputs({})));
  // One request from the opted-out node and one from the governed node after the posture changed.
  EXPECT_EQ(fake_.requests().size(), 2u);
}

TEST_F(VisionNodeTest, ConfigurationMetadataAndImageForms) {
  struct Row {
    std::string key;
    Value value;
    std::string error;  // empty: accepted
  };
  // The limits of timeout_ms are checked when the node is made: 5 is accepted, -1 is shown in the
  // message, and a text is refused without being shown. An unknown name is refused too, not
  // ignored. The declared list has eight names while the metadata below has six inputs, since it
  // also covers allow_private_targets and timeout_ms; its order is part of the expected text.
  const std::vector<Row> rows{
      {"timeout_ms", Value(5), ""},
      {"timeout_ms", Value(-1), "invalid input 'timeout_ms': expected an integer of 1 or more, got -1"},
      {"timeout_ms", Value("soon"),
       "invalid input 'timeout_ms': expected an integer of 1 or more, got a string (value not shown)"},
      {"temperature", Value("hot"),
       "unknown parameter(s) for node 'VisionNode': [\"temperature\"] (declared: [\"image\", \"prompt\", \"model\", "
       "\"provider\", \"max_tokens\", \"ungoverned\", \"allow_private_targets\", \"timeout_ms\"])"},
      {"ungoverned", Value(false), ""},
      {"ungoverned", Value("yes"), "invalid input 'ungoverned': expected a boolean, got a string (value not shown)"},
  };
  auto factory = vision_factory(fake_urls());
  for (const Row& row : rows) {
    auto made = factory->create(ValueMap{{row.key, row.value}});
    // An accepted value turns into an empty text, so one comparison covers success and failure,
    // and an unexpected refusal prints its message.
    EXPECT_EQ(made ? std::string() : made.error().message(), row.error) << row.key << " " << row.value.debug();
  }

  // Made without the fake's URLs, which is harmless because only its metadata is read and no node
  // of it runs.
  const auto public_factory = vision_factory();
  const auto& meta = public_factory->metadata();
  EXPECT_EQ(meta.type_name, "VisionNode");
  EXPECT_EQ(meta.category, "ai");
  EXPECT_EQ(meta.description, "Multimodal image analysis via vision-capable LLM APIs");
  EXPECT_EQ(meta.version, "0.1.0");
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"ai", "vision", "multimodal", "image"}));
  std::vector<std::string> required;
  for (const auto& p : meta.inputs) {
    // In the factory's metadata only ungoverned carries a description, whereas each input
    // parameter of a made node has one, as checked further down. Text added to the metadata has to
    // be matched here.
    EXPECT_EQ(p.description.has_value(), p.name == "ungoverned") << p.name.view();
    if (p.required) required.emplace_back(p.name.view());
  }
  // The model is not among the required inputs because VISION_MODEL can supply it, and the
  // provider is not because its absence means OpenAI.
  EXPECT_EQ(required, (std::vector<std::string>{"image", "prompt"}));
  EXPECT_EQ(meta.inputs.size(), 6u);
  EXPECT_EQ(meta.outputs.size(), 3u);
  auto vision = node();
  for (const auto& p : vision->input_params()) EXPECT_TRUE(p.description.has_value()) << p.name.view();
  EXPECT_EQ(vision->input_params().front().description, "Image as base64 string or URL");
  EXPECT_EQ(vision->output_params().back().description, "Token usage statistics");

  // A pure test of the start of the text: the scheme has to be in lower case, with both slashes
  // and no blank before it. What it rejects is sent as Base64 data, including an ftp address.
  const std::vector<std::pair<std::string, bool>> images{
      {"http://x", true},   {"https://x", true},   {"HTTPS://x", false},
      {"https:/x", false},  {" https://x", false}, {"ftp://x", false}, {"", false}};
  for (const auto& [image, link] : images) EXPECT_EQ(vision::is_url(image), link) << image;
}

TEST_F(VisionNodeTest, TheKeyAppearsInNoErrorOrEvent) {
  // Capturing starts before the node is made and at the most detailed level, so events from its
  // construction and from all the runs are searched.
  verided::testing::DiagCapture capture(observability::Level::Trace);
  std::vector<workflow::NodeResult> results;
  auto vision = node();
  // The first two runs fail after the key was sent, by a refused status and by a refused redirect;
  // the later ones fail because the key itself cannot be sent. Both kinds build their error texts
  // close to the key.
  fake_.script({LlmProviderFake::status_reply(401, R"({"error":"no"})")});
  results.push_back(run(*vision, vision_inputs({})));
  fake_.script({LlmProviderFake::redirect_reply("http://api.elsewhere.test/x")});
  results.push_back(run(*vision, vision_inputs(ValueMap{{"provider", "anthropic"}})));
  // Taken after the two runs that do reach the fake, so the comparison below is about the
  // malformed keys alone.
  const auto sent = fake_.requests().size();
  {
    // A bearer or x-api-key value that cannot be a header value fails the sending.
    ScopedEnv bad{{"OPENAI_API_KEY", fmt::format("{}\r\n", kVisionKey)},
                  {"ANTHROPIC_API_KEY", fmt::format("{}\r\n", kVisionKey)}};
    for (const char* provider : {"openai", "anthropic"}) {
      results.push_back(run(*vision, vision_inputs(ValueMap{{"provider", provider}})));
      // OpenAI and Anthropic report the bad value as a failed request. Google has a header message
      // of its own, so its run below is collected without this check.
      EXPECT_EQ(error_of(results.back()).rfind("node execution failed: Vision API request failed: ", 0), 0u)
          << error_of(results.back());
    }
  }
  {
    ScopedEnv bad{{"GOOGLE_API_KEY", fmt::format("{}\n", kVisionKey)}};
    results.push_back(run(*vision, vision_inputs(ValueMap{{"provider", "google"}})));
  }
  EXPECT_EQ(fake_.requests().size(), sent) << "a bad key value is never sent";
  std::string everything;
  for (const auto& r : results) {
    // A success would have no error to read, so the loop stops here before it touches one.
    ASSERT_FALSE(r);
    // The debug form is searched as well as the message, because it may show details that the
    // message leaves out.
    everything += r.error().message() + r.error().debug();
  }
  for (const auto& e : capture.events()) {
    everything += e.message;
    for (const auto& f : e.fields) everything += f.value;
  }
  // Searching for a word from inside the key, not for the whole key, also finds one that was
  // shortened or had its line break escaped.
  EXPECT_EQ(everything.find("SECRET"), std::string::npos) << everything;
}

}  // namespace
}  // namespace verided::nodes::ai
