// ImageGenerationNode against the fake provider on loopback: the JSON body for each form
// of input, the image objects passed through as they came, and the failure texts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/reader.hpp"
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

class ImageGenerationNodeTest : public test_support::MediaNodeTest {
 protected:
  // Takes no configuration, so the tests vary only inputs, environment and scripted replies.
  std::unique_ptr<workflow::Node> images() {
    return node_of([](auto urls) { return image_generation_factory(urls); });
  }
};

// The parse result is dereferenced unchecked, so pass only text known to be valid JSON.
Value image_value(std::string_view json) { return Value::from_json(*core::json::parse(json)); }

// Runs each row through one node and compares the body sent, the images returned and the revised
// prompt, then checks the default model and the refusal of wrong kinds.
TEST_F(ImageGenerationNodeTest, SendsTheBodyForEachFormOfInput) {
  struct Row {
    std::string name;
    ValueMap inputs;  // `prompt` "a cat" and `model` "dall-e-3" unless given
    std::string body;
    std::size_t images;  // the fake answers min(n, 4) images
  };
  // Bodies are compared as text, with the keys in alphabetical order. Count, quality and size are
  // passed on without range checks or changes of case: -2 and "HD" reach the provider as given,
  // and with -2 the fake returns no images.
  const std::vector<Row> rows{
      {"defaults", {}, R"({"model":"dall-e-3","n":1,"prompt":"a cat","quality":"standard","size":"1024x1024"})", 1},
      {"three images", {{"n", 3}},
       R"({"model":"dall-e-3","n":3,"prompt":"a cat","quality":"standard","size":"1024x1024"})", 3},
      {"negative count sent as given", {{"n", -2}},
       R"({"model":"dall-e-3","n":-2,"prompt":"a cat","quality":"standard","size":"1024x1024"})", 0},
      {"quality as given", {{"quality", "HD"}},
       R"({"model":"dall-e-3","n":1,"prompt":"a cat","quality":"HD","size":"1024x1024"})", 1},
      {"any size text", {{"size", "7x7"}},
       R"({"model":"dall-e-3","n":1,"prompt":"a cat","quality":"standard","size":"7x7"})", 1},
      {"empty prompt and empty model", {{"prompt", ""}, {"model", ""}},
       R"({"model":"","n":1,"prompt":"","quality":"standard","size":"1024x1024"})", 1},
  };
  // Set while all the rows run, so a body that names the row's own model proves that the input
  // wins over the environment.
  ScopedEnv model{{"IMAGE_GEN_MODEL", "dall-e-env"}};
  auto node = images();
  for (const Row& row : rows) {
    ValueMap inputs = row.inputs;
    // Defaults are added only where the row has no such key, so a value the row gives on purpose
    // is kept.
    if (!inputs.find("prompt")) inputs.insert("prompt", "a cat");
    if (!inputs.find("model")) inputs.insert("model", "dall-e-3");
    // Copied out before the inputs are moved into run, because the expected images and revised
    // prompt are built from it.
    const std::string prompt(inputs.find("prompt")->as_string().view());
    auto out = run(*node, std::move(inputs));
    ASSERT_TRUE(out) << row.name << ": " << error_of(out);
    const auto request = last_request();
    EXPECT_EQ(request.target, "/v1/images/generations") << row.name;
    EXPECT_EQ(request.header("authorization"), fmt::format("Bearer {}", kMediaKey)) << row.name;
    EXPECT_EQ(request.header("content-type"), "application/json") << row.name;
    EXPECT_EQ(request.body, row.body) << row.name;
    core::Array expected;
    for (std::size_t i = 0; i < row.images; ++i)
      expected.push_back(image_value(LlmProviderFake::image_json_for(prompt, i)));
    EXPECT_EQ(out->find("images")->as_array(), expected) << row.name;
    // With images the fake's revision is expected, for example "revised: a cat"; without images
    // the output key is still there but holds no text.
    EXPECT_EQ(out->find("revised_prompt")->as_string().view(), row.images ? "revised: " + prompt : "") << row.name;
  }
  // The model is left out here, so the name has to come from the environment.
  auto out = run(*node, ValueMap{{"prompt", "p"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(out->find("model")->as_string().view(), "dall-e-env");
  // A model of the wrong kind is an error and does not fall back to the environment, although a
  // default is set at this point.
  EXPECT_EQ(error_of(run(*node, ValueMap{{"prompt", "p"}, {"model", false}})),
            "invalid input 'model': expected a string, got a boolean (value not shown)");
  // A count or a size of another kind is refused, never replaced by the default.
  EXPECT_EQ(error_of(run(*node, {{"prompt", "a cat"}, {"model", "m"}, {"n", 2.0}})),
            "invalid input 'n': expected an integer, got a float (value not shown)");
  EXPECT_EQ(error_of(run(*node, {{"prompt", "a cat"}, {"model", "m"}, {"size", 512}})),
            "invalid input 'size': expected a string, got an integer (value not shown)");
}

// Scripts replies of many shapes and expects the elements of data to come back untouched, whatever
// their kind.
TEST_F(ImageGenerationNodeTest, ReplyImagesPassThroughAndTheFirstRevisedPromptIsKept) {
  struct Row {
    std::string reply;
    std::vector<std::string> images;
    std::string revised;
  };
  // Only the first element can supply the revised prompt: if it has none, or holds a number there,
  // a later "r2" or "late" is not used instead. A reply without a data array counts as no images
  // and not as a failure, unlike in the embedding node.
  const std::vector<Row> rows{
      {R"({"data":[{"b64_json":"AAAA","revised_prompt":"r1"},{"url":"u2","revised_prompt":"r2"}]})",
       {R"({"b64_json":"AAAA","revised_prompt":"r1"})", R"({"url":"u2","revised_prompt":"r2"})"},
       "r1"},
      {R"({"data":[{"url":"u1"},{"url":"u2","revised_prompt":"r2"}]})", {R"({"url":"u1"})",
                                                                          R"({"url":"u2","revised_prompt":"r2"})"},
       ""},
      {R"({"data":[7,"x",{"revised_prompt":"late"}]})", {"7", R"("x")", R"({"revised_prompt":"late"})"}, ""},
      {R"({"data":[{"revised_prompt":5}]})", {R"({"revised_prompt":5})"}, ""},
      {R"({"data":[]})", {}, ""},
      {R"({"created":1})", {}, ""},
      {R"({"data":{"url":"u"}})", {}, ""},
      {R"([{"url":"u"}])", {}, ""},
  };
  auto node = images();
  for (const Row& row : rows) {
    fake_.script({LlmProviderFake::status_reply(200, row.reply)});
    auto out = run(*node, ValueMap{{"prompt", "p"}, {"model", "dall-e-3"}});
    ASSERT_TRUE(out) << row.reply << ": " << error_of(out);
    core::Array expected;
    for (const std::string& image : row.images) expected.push_back(image_value(image));
    // The whole map is compared, so exactly these three outputs may appear.
    EXPECT_EQ(*out, (ValueMap{{"images", expected}, {"model", "dall-e-3"}, {"revised_prompt", row.revised}}))
        << row.reply;
  }
}

// Checks an error status whose body is JSON and one whose body is not.
TEST_F(ImageGenerationNodeTest, ReplyFailuresCarryTheirMessageOnly) {
  // The 400 body is quoted without its original spaces, so it was parsed and written out again.
  // The 500 body is plain text and is reported as a parse failure without its status, so parsing
  // comes before the status is judged.
  const std::vector<std::pair<verided::testing::ServerReply, std::string>> rows{
      {LlmProviderFake::status_reply(400, R"({"error": {"code": "content_policy_violation"}})"),
       R"(node execution failed: Image generation API returned 400 Bad Request: {"error":{"code":"content_policy_violation"}})"},
      {LlmProviderFake::text_reply(500, "Internal error"),
       "node execution failed: Failed to parse image generation response: "},
  };
  auto node = images();
  for (const auto& [reply, error] : rows) {
    fake_.script({reply});
    auto out = run(*node, ValueMap{{"prompt", "p"}, {"model", "dall-e-3"}});
    ASSERT_FALSE(out) << error;
    const std::string message = out.error().message();
    // An expected text ending in ": " marks a row where the parser's wording follows; the size
    // check demands that some reason really is there.
    if (error.ends_with(": "))
      EXPECT_TRUE(message.starts_with(error) && message.size() > error.size()) << message;
    else
      EXPECT_EQ(message, error);
    // Even the parse failure has no chained cause here; its reason is only part of the message,
    // where the embedding node keeps a source.
    EXPECT_EQ(out.error().source(), nullptr) << message;
  }
}

// Neither row gives a model and the key variable is unset, so several things are wrong at once;
// the prompt must be the one reported, whether it is absent or of the wrong kind.
TEST_F(ImageGenerationNodeTest, MissingPromptIsReportedBeforeModelAndKey) {
  ScopedEnv no_key{{"OPENAI_API_KEY", std::nullopt}};
  auto node = images();
  const std::vector<std::pair<ValueMap, std::string>> rows{
      {ValueMap{}, "missing required input: prompt"},
      {ValueMap{{"prompt", 5}}, "invalid input 'prompt': expected a string, got an integer (value not shown)"}};
  for (const auto& [inputs, error] : rows) EXPECT_EQ(error_of(run(*node, inputs)), error);
  // Both refusals must happen before anything is sent.
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace verided::nodes::ai
