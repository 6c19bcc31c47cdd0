// SummarizationNode against the fake provider: every mode and length and the names that
// select them, the prompt's optional fragments, word counts and the reduction ratio, key
// points, the fallbacks, construction refusals and failures before any request.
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

// The task and length lines expected when the configuration names neither a mode nor a length; the
// tests vary one of them and keep the other at this default.
constexpr std::string_view kAbstractive =
    "Task: Write a concise abstractive summary that captures the key meaning in your own words";
constexpr std::string_view kMedium = "Length: Write a moderate summary: 3-5 sentences, approximately 150 words";
// Shared by the abstractive and extractive modes. Bullets and headline ask for a different JSON
// shape and spell out their own format text in the mode test.
constexpr std::string_view kPlainFormat =
    "\n\nRespond ONLY with valid JSON in this exact format:\n"
    R"({"summary": "Your summary text here."})"
    "\nDo not include any text outside the JSON object.";

class SummarizationNodeTest : public test_support::PromptNodeTest {
 protected:
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    return node_of([](ProviderBaseUrls urls) { return summarization_factory(std::move(urls)); }, std::move(config));
  }
  // The system prompt sent for the configuration and inputs.
  std::string system_prompt(ValueMap config, ValueMap inputs = {}) {
    // Text and model are the same for every caller, so a difference between two returned prompts
    // comes from the configuration or from max_tokens.
    inputs.insert("text", "a text");
    inputs.insert("model", "gpt-4o");
    // The reply has to hold a parseable object, because otherwise the run would fail after sending
    // and the check below would report it.
    fake_.set_reply_text(R"({"summary": "s"})");
    auto out = run(*node(std::move(config)), std::move(inputs));
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_TRUE(out) << error_of(out);
    // Checked here so that each configuration in the tests also proves that the user message stays
    // the same; options change the system prompt alone.
    EXPECT_EQ(sent_message(1), "Summarize the following text:\n\na text");
    return sent_message(0);
  }
};

// The extra part follows the length line with nothing between them, so each sentence in it has to
// bring its own leading line break, and an empty extra leaves no blank line. The format text
// starts with two line breaks for the same reason.
std::string summary_prompt(std::string_view task, std::string_view length, std::string_view extra,
                           std::string_view format) {
  return fmt::format("You are a text summarization system.\n{}\n{}{}{}", task, length, extra, format);
}

TEST_F(SummarizationNodeTest, EveryModeByEachOfItsNames) {
  // Inside the raw string \n stays a backslash and an n, so the prompt shows the model a JSON
  // escape. In the ordinary literals around it \n is a real line break. Moving text from one kind
  // of literal to the other changes the expected prompt.
  const std::string bullets =
      summary_prompt("Task: Summarize the text as a list of concise bullet points capturing the key information",
                     kMedium, "",
                     "\n\nRespond ONLY with valid JSON in this exact format:\n"
                     R"({"summary": "- Point 1\n- Point 2\n- Point 3", "key_points": ["Point 1", "Point 2", "Point 3"]})"
                     "\nDo not include any text outside the JSON object.");
  // The length line stays at the medium default even for a headline: choosing a mode does not
  // choose a length.
  const std::string headline =
      summary_prompt("Task: Generate a single concise headline that captures the main point", kMedium, "",
                     "\n\nRespond ONLY with valid JSON in this exact format:\n"
                     R"({"summary": "Your headline here"})"
                     "\nThe summary should be a single headline, no period at the end."
                     "\nDo not include any text outside the JSON object.");
  const std::string abstractive = summary_prompt(kAbstractive, kMedium, "", kPlainFormat);
  const std::string extractive = summary_prompt(
      "Task: Extract and combine the most important sentences from the original text", kMedium, "", kPlainFormat);
  // Names match in any letter case, and some modes have more than one: bullets, bullet and
  // bullet_points give one prompt, headline and title another.
  const std::vector<std::pair<Value, std::string>> rows{
      {Value("abstractive"), abstractive}, {Value("ABSTRACTIVE"), abstractive},
      {Value("Extractive"), extractive},   {Value("bullets"), bullets},         {Value("bullet"), bullets},
      {Value("Bullet_Points"), bullets},   {Value("headline"), headline},       {Value("TITLE"), headline},
  };
  for (const auto& [mode, system] : rows) EXPECT_EQ(system_prompt(ValueMap{{"mode", mode}}), system) << mode.debug();
  EXPECT_EQ(system_prompt(ValueMap{}), abstractive);
}

TEST_F(SummarizationNodeTest, EveryLengthAndTheTokenBudget) {
  const std::string short_length = "Length: Keep the summary very brief: 1-2 sentences, approximately 50 words";
  const std::string long_length = "Length: Write a detailed summary: approximately 300 words";
  const std::string budget = "Length: Limit the summary to the specified token budget";
  struct Row {
    Value length;
    ValueMap inputs;
    std::string length_line;
    std::string extra;
  };
  // The max_tokens input counts only when the length is the token budget: with "short" the 120
  // leaves no trace in the prompt. Under a budget length the number is written as given, even 0 or
  // -3. With "tokens" and no number the budget line stands alone, without the sentence that would
  // name a figure.
  const std::vector<Row> rows{
      {Value("short"), {{"max_tokens", 120}}, short_length, ""},
      {Value("Medium"), {}, std::string(kMedium), ""},
      {Value("LONG"), {}, long_length, ""},
      {Value("max_tokens"), {{"max_tokens", 120}}, budget, "\nStay within approximately 120 tokens."},
      {Value("MAX_TOKENS"), {{"max_tokens", -3}}, budget, "\nStay within approximately -3 tokens."},
      {Value("maxtokens"), {{"max_tokens", 0}}, budget, "\nStay within approximately 0 tokens."},
      {Value("tokens"), {}, budget, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(system_prompt(ValueMap{{"length", row.length}}, row.inputs),
              summary_prompt(kAbstractive, row.length_line, row.extra, kPlainFormat))
        << row.length.debug();
  // The budget shapes the prompt only; no limit goes out in the OpenAI-compatible form.
  EXPECT_EQ(last_body().find("max_tokens"), nullptr);
  // A budget that is no Integer is refused, never left out of the prompt.
  EXPECT_EQ(error_of(run(*node(ValueMap{{"length", "tokens"}}),
                         ValueMap{{"text", "a text"}, {"model", "gpt-4o"}, {"max_tokens", 120.0}})),
            "invalid input 'max_tokens': expected an integer, got a float (value not shown)");
}

TEST_F(SummarizationNodeTest, LanguageAndFocusTopics) {
  // An empty language still writes its sentence, with nothing before the full stop, while an empty
  // topic list writes none. The last row fixes the order of the three sentences: tokens, language,
  // topics.
  const std::vector<std::pair<ValueMap, std::string>> rows{
      {{{"language", "German"}}, "\nWrite the summary in German."},
      {{{"language", ""}}, "\nWrite the summary in ."},
      {{{"focus_topics", core::Array{"cost", "risk"}}}, "\nFocus especially on these topics: cost, risk"},
      {{{"focus_topics", core::Array{}}}, ""},
      {{{"length", "max_tokens"}, {"language", "Deutsch"}, {"focus_topics", core::Array{"x"}}},
       "\nStay within approximately 9 tokens.\nWrite the summary in Deutsch.\nFocus especially on these topics: x"},
  };
  for (const auto& [config, extra] : rows) {
    // Only the last row configures a length, and that is the budget form, so the presence of the
    // key decides both the max_tokens input of 9 and the expected length line.
    const bool budget = config.contains("length");
    EXPECT_EQ(system_prompt(config, budget ? ValueMap{{"max_tokens", 9}} : ValueMap{}),
              summary_prompt(kAbstractive,
                             budget ? "Length: Limit the summary to the specified token budget" : kMedium, extra,
                             kPlainFormat))
        << config.debug();
  }
  // A topic that is no text, or topics given as one text, are refused when the node is made.
  auto factory = summarization_factory(fake_urls());
  EXPECT_FALSE(factory->create(ValueMap{{"focus_topics", core::Array{"cost", 3}}}));
  EXPECT_FALSE(factory->create(ValueMap{{"focus_topics", "cost"}}));
}

TEST_F(SummarizationNodeTest, OutputsWordCountsAndKeyPoints) {
  struct Row {
    std::string text;
    std::string reply;
    std::string summary;
    std::int64_t words;
    // Words of the summary divided by words of the input text, or 0.0 when the text has no words.
    double ratio;
    core::Array key_points;
  };
  // Two words out of four give 0.5. The blank text passes the non-empty check but has no words, so
  // the ratio is 0.0 and nothing is divided by zero. In the third row a no-break space, a tab, an
  // ideographic space, a line separator and a next-line character all part words, which makes 7
  // words against 2, or 3.5. Bullet dashes count as words: "- p\n- q" has 4. A summary that is a
  // number becomes an empty text, and the 1 among the key points is dropped.
  const std::vector<Row> rows{
      {"one two three four", R"({"summary": "two words"})", "two words", 2, 0.5, {}},
      {"   ", R"({"summary": "some summary here"})", "some summary here", 3, 0.0, {}},
      {"a b", "{\"summary\": \"x,\\u00a0y\\tz\\u3000w\\u2028v\\u0085u e.g.\"}", "x,\u00a0y\tz\u3000w\u2028v\u0085u e.g.",
       7, 3.5, {}},
      {"a b c", R"({"summary": 7, "key_points": ["a", 1, "b"]})", "", 0, 0.0, {"a", "b"}},
      {"a b c d", "```json\n{\"summary\": \"- p\\n- q\", \"key_points\": []}\n```", "- p\n- q", 4, 1.0, {}},
      {"a b", "```json\n[\"summary\"]\n```", "", 0, 0.0, {}},
  };
  // Bullets is the mode whose format asks for key_points, yet a reply without them is accepted and
  // gives an empty array.
  auto summarize = node(ValueMap{{"mode", "bullets"}});
  for (const Row& row : rows) {
    fake_.set_reply_text(row.reply);
    auto out = run(*summarize, ValueMap{{"text", row.text}, {"model", "mixtral-8x7b"}});
    ASSERT_TRUE(out) << row.reply << ": " << error_of(out);
    EXPECT_EQ(*out, (ValueMap{{"summary", row.summary},
                              {"word_count", row.words},
                              {"reduction_ratio", row.ratio},
                              {"key_points", row.key_points},
                              {"model", "mixtral-8x7b"},
                              {"provider", "Mistral"}}))
        << row.reply;
  }
}

TEST_F(SummarizationNodeTest, ConstructionRefusalsAndFailuresBeforeAndAfterTheRequest) {
  // Messages are compared by their start, so the list of accepted names after "one of " stays open
  // here. A wrong word and a value of another kind give different texts.
  const std::vector<std::pair<ValueMap, std::string>> refused{
      {{{"mode", "Summary"}}, "invalid input 'mode': expected one of "},
      {{{"length", "HUGE"}}, "invalid input 'length': expected one of "},
      {{{"ungoverned", "yes"}}, "invalid input 'ungoverned': expected a boolean"},
      // A mode, a length or a language of another kind is refused, never read as the default.
      {{{"mode", 2}}, "invalid input 'mode': expected a string, one of "},
      {{{"length", 1}}, "invalid input 'length': expected a string, one of "},
      {{{"language", 5}}, "invalid input 'language': expected a string, got an integer (value not shown)"},
  };
  auto factory = summarization_factory(fake_urls());
  for (const auto& [config, message] : refused) {
    auto made = factory->create(config);
    ASSERT_FALSE(made) << config.debug();
    EXPECT_EQ(made.error().message().rfind(message, 0), 0u) << made.error().message();
  }

  // The integer temperature matters only to the check on the last request further down; the
  // failures in between send nothing.
  auto summarize = node(ValueMap{{"temperature", 1}});
  EXPECT_EQ(error_of(run(*summarize, ValueMap{{"text", 5}, {"model", "gpt-4o"}})),
            "invalid input 'text': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*summarize, ValueMap{{"text", ""}, {"model", "gpt-4o"}})),
            "invalid input 'text': expected non-empty string, got empty string");
  {
    test_support::ScopedPosture on(true);
    EXPECT_NE(error_of(run(*summarize, ValueMap{{"text", "t"}, {"model", "gpt-4o"}}))
                  .find("Remedies for the SummarizationNode node"),
              std::string::npos);
  }
  EXPECT_TRUE(fake_.requests().empty());

  // The excerpt is of the whole reply, not of the part cut out of it.
  const std::string reply = "Here: {summary: 'x'} " + std::string(600, 'z');
  fake_.set_reply_text(reply);
  auto out = run(*summarize, ValueMap{{"text", "t"}, {"model", "gpt-4o"}});
  const std::string message = error_of(out);
  EXPECT_EQ(message.rfind("node execution failed: failed to parse summarization response as JSON: ", 0), 0u) << message;
  // Matching the end proves the cut: a longer excerpt would go on with more z's, and a shorter one
  // would lack some of the 479 expected.
  EXPECT_TRUE(message.ends_with(". Response: " + reply.substr(0, 500))) << message;
  EXPECT_EQ(last_body().find("temperature")->as_number(), 1.0);  // the Integer temperature is a number

  auto described = summarization_factory();
  const auto& meta = described->metadata();
  EXPECT_EQ(meta.description, "Text summarization via LLM with configurable modes and length");
  EXPECT_EQ(meta.inputs.size(), 4u);
  // As many outputs as there are keys in the map compared in OutputsWordCountsAndKeyPoints; a new
  // output changes both.
  EXPECT_EQ(meta.outputs.size(), 6u);
}

}  // namespace
}  // namespace verided::nodes::ai
