// SentimentNode against the fake provider: the prompt's optional fragments, the outputs and
// their fallbacks, aspect results, input failures before any request and the parse failure.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/prompt_node_fixture.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;
using nodes::testing::run;

// The expected prompts are put together from four literal pieces, in the order head, aspects,
// omit, tail, and compared as whole strings, so one changed space or line break in the node's
// prompt fails the test.
constexpr std::string_view kSentimentHead =
    "You are a sentiment analysis system. Analyze the sentiment of the given text.\n"
    "Respond ONLY with valid JSON in this exact format:\n"
    R"({"sentiment": "positive|negative|neutral|mixed", "score": 0.85, "confidence": 0.92, "reasoning": "brief explanation"})"
    "\n- sentiment: one of \"positive\", \"negative\", \"neutral\", or \"mixed\"\n"
    "- score: float from 0.0 (most negative) to 1.0 (most positive), 0.5 is neutral\n"
    "- confidence: float from 0.0 to 1.0 indicating how confident you are\n"
    "- reasoning: brief explanation of your assessment";
constexpr std::string_view kSentimentTail = "\n\nDo not include any text outside the JSON object.";
// The aspect names are part of the literal, so it fits only a node configured with price and
// delivery in that order, joined by a comma and a space.
constexpr std::string_view kSentimentAspects =
    "\n\nAlso analyze sentiment for these specific aspects: [price, delivery]\n"
    "Add an \"aspects\" array to your response, where each element has:\n"
    R"({"aspect": "name", "sentiment": "positive|negative|neutral|mixed", "score": 0.7})";
constexpr std::string_view kSentimentOmit = "\n\nYou may omit the \"reasoning\" field or set it to an empty string.";

class SentimentNodeTest : public test_support::PromptNodeTest {
 protected:
  // Each call replaces the factory that node_of keeps in factory_, so a row with its own
  // configuration gets a fresh node without any clearing up.
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    return node_of([](ProviderBaseUrls urls) { return sentiment_factory(std::move(urls)); }, std::move(config));
  }
};

TEST_F(SentimentNodeTest, PromptFragmentsFollowTheConfiguration) {
  const core::Array aspects{"price", "delivery"};
  // The empty configuration expects no omit sentence, so reasoning is asked for unless
  // include_reasoning is false. The last row turns both optional pieces on and so fixes their
  // order. It is also the only row with a temperature, which the check after the loop reads from
  // the last request, so it has to stay last.
  const std::vector<std::pair<ValueMap, std::string>> rows{
      {{}, fmt::format("{}{}", kSentimentHead, kSentimentTail)},
      {{{"aspects", aspects}}, fmt::format("{}{}{}", kSentimentHead, kSentimentAspects, kSentimentTail)},
      {{{"include_reasoning", false}}, fmt::format("{}{}{}", kSentimentHead, kSentimentOmit, kSentimentTail)},
      {{{"aspects", aspects}, {"include_reasoning", false}, {"temperature", 0.25}},
       fmt::format("{}{}{}{}", kSentimentHead, kSentimentAspects, kSentimentOmit, kSentimentTail)},
  };
  for (const auto& [config, system] : rows) {
    ASSERT_TRUE(run(*node(config), ValueMap{{"text", "great"}, {"model", "deepseek-chat"}}));
    EXPECT_EQ(sent_message(0), system) << config.debug();
    EXPECT_EQ(sent_message(1), "Analyze the sentiment of the following text:\n\ngreat");
  }
  EXPECT_EQ(last_body().find("temperature")->as_number(), 0.25);
  // An aspect that is no text, or a reasoning flag of another kind, is refused when made.
  auto factory = sentiment_factory(fake_urls());
  // The index in the message counts from 0: the integer 3 is the second entry and is reported as
  // aspects[1].
  EXPECT_EQ(factory->create(ValueMap{{"aspects", core::Array{"price", 3}}}).error().message(),
            "invalid input 'aspects[1]': expected a string, got an integer (value not shown)");
  EXPECT_EQ(factory->create(ValueMap{{"include_reasoning", "no"}}).error().message(),
            "invalid input 'include_reasoning': expected a boolean, got a string (value not shown)");
}

TEST_F(SentimentNodeTest, OutputsFromTheAnswerWithFallbacks) {
  struct Row {
    std::string reply;
    ValueMap expected;  // without model and provider
  };
  // Each field falls back by itself: neutral, 0.5, 0.0, an empty array and an empty text. A label
  // outside the four asked for and a score of 3.5 pass through unchanged, while the text "0.9" is
  // not converted and gives 0.5. In the aspects array the non-object "x" is dropped, and a score
  // of "high" is left out while its aspect name stays. The fenced [1] parses but is no object,
  // which gives all five fallbacks and not a failure.
  const std::vector<Row> rows{
      {R"({"sentiment": "positive"})",
       {{"sentiment", "positive"}, {"score", 0.5}, {"confidence", 0.0}, {"aspects", core::Array{}}, {"reasoning", ""}}},
      {R"({"sentiment": "very positive", "score": 1, "confidence": 0.9, "reasoning": "r"})",
       {{"sentiment", "very positive"}, {"score", 1.0}, {"confidence", 0.9}, {"aspects", core::Array{}},
        {"reasoning", "r"}}},
      {R"({"score": 3.5, "aspects": [{"aspect": "price", "score": "high"}, "x", {"sentiment": "mixed"}, {"score": 2}]})",
       {{"sentiment", "neutral"}, {"score", 3.5}, {"confidence", 0.0},
        {"aspects", core::Array{ValueMap{{"aspect", "price"}}, ValueMap{{"sentiment", "mixed"}},
                                ValueMap{{"score", 2.0}}}},
        {"reasoning", ""}}},
      {R"({"score": "0.9"})",
       {{"sentiment", "neutral"}, {"score", 0.5}, {"confidence", 0.0}, {"aspects", core::Array{}}, {"reasoning", ""}}},
      {"```\n[1]\n```",
       {{"sentiment", "neutral"}, {"score", 0.5}, {"confidence", 0.0}, {"aspects", core::Array{}}, {"reasoning", ""}}},
  };
  auto sentiment = node();
  for (const Row& row : rows) {
    fake_.set_reply_text(row.reply);
    auto out = run(*sentiment, ValueMap{{"text", "t"}, {"model", "gemini-2.0-flash"}});
    ASSERT_TRUE(out) << row.reply << ": " << error_of(out);
    ValueMap expected = row.expected;
    // The whole map is compared, so an extra output would fail too. No provider is passed in;
    // Google follows from the model name.
    expected.insert("model", "gemini-2.0-flash");
    expected.insert("provider", "Google");
    EXPECT_EQ(*out, expected) << row.reply;
  }
}

TEST_F(SentimentNodeTest, FailuresBeforeAndAfterTheRequest) {
  auto sentiment = node();
  EXPECT_EQ(error_of(run(*sentiment, ValueMap{{"text", 5}, {"model", "gpt-4o"}})),
            "invalid input 'text': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*sentiment, ValueMap{{"text", ""}, {"model", "gpt-4o"}})),
            "invalid input 'text': expected non-empty string, got empty string");
  {
    // The node already exists when the variable is removed, so the failure shows that the key is
    // looked up at execution.
    test_support::ScopedEnv no_key{{"COHERE_API_KEY", std::nullopt}};
    EXPECT_EQ(error_of(run(*sentiment, ValueMap{{"text", "t"}, {"model", "command-r"}})),
              "node execution failed: API key not found for provider Cohere: set COHERE_API_KEY in .env");
  }
  {
    // The ungoverned flag is given as an input here, and it does not lift the refusal.
    test_support::ScopedPosture on(true);
    EXPECT_NE(error_of(run(*sentiment, ValueMap{{"text", "t"}, {"model", "gpt-4o"}, {"ungoverned", true}}))
                  .find("Remedies for the SentimentNode node"),
              std::string::npos);
  }
  // Has to stand before the replies below, whose runs do reach the fake.
  EXPECT_TRUE(fake_.requests().empty());

  // The first reply has no braces, so no object can be cut out of it. The second has them, but its
  // bare word positive stops the parser; that message is compared by its start, which leaves the
  // parser's own wording open.
  const std::vector<std::pair<std::string, std::string>> replies{
      {"I cannot tell.", "node execution failed: could not extract JSON from classification response: I cannot tell."},
      {"{\"sentiment\": positive}", "node execution failed: failed to parse sentiment response as JSON: "},
  };
  for (const auto& [reply, message] : replies) {
    fake_.set_reply_text(reply);
    auto out = run(*sentiment, ValueMap{{"text", "t"}, {"model", "gpt-4o"}});
    EXPECT_EQ(error_of(out).rfind(message, 0), 0u) << error_of(out);
  }

  auto factory = sentiment_factory();
  EXPECT_EQ(factory->metadata().tags, (std::vector<std::string>{"ai", "sentiment", "nlp", "analysis"}));
  EXPECT_EQ(factory->metadata().inputs.size(), 3u);
  EXPECT_EQ(nodes::testing::make_node(*factory)->output_params()[3].description, "Aspect-based sentiment results");
}

}  // namespace
}  // namespace verided::nodes::ai
