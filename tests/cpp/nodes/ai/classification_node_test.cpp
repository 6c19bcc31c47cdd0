// ClassificationNode against the fake provider: the prompt with effective labels and
// examples, the outputs and their fallbacks, input failures before any request, the parse
// failure, the gate, construction and metadata.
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
using verided::testing::LlmProviderFake;

// The expected tail of the system prompt, compared character for character with what the node
// sends. It contains braces, so it is passed to fmt::format as an argument; inside the format
// string itself they would be read as replacement fields.
constexpr std::string_view kClassifyFormat =
    "Respond ONLY with valid JSON in this exact format:\n"
    R"({"label": "best_label", "labels": ["label1", ...], "confidence": 0.95, "scores": {"label1": 0.95, "label2": 0.05}, "reasoning": "brief explanation"})"
    "\nAll labels in the scores object must be from the provided label list.\n"
    "The confidence field is the score of the best label (0.0 to 1.0).\n"
    "Do not include any text outside the JSON object.";

class ClassificationNodeTest : public test_support::PromptNodeTest {
 protected:
  // Builds a node from the given configuration against the fixture's URLs. Without a configuration
  // the node has no labels of its own and depends on the `labels` input.
  std::unique_ptr<workflow::Node> node(ValueMap config = {}) {
    return node_of([](ProviderBaseUrls urls) { return classification_factory(std::move(urls)); }, std::move(config));
  }
};

// The system message is built from the effective labels, the single or multiple choice rule, the
// reply format and the usable examples. The text to classify goes only into the second message.
TEST_F(ClassificationNodeTest, PromptNamesTheEffectiveLabelsAndTheExamples) {
  struct Row {
    std::string name;
    ValueMap config;
    ValueMap inputs;
    std::string system;
  };
  const ValueMap two_labels{{"labels", core::Array{"label1", "label2"}}};
  const std::string zero_shot_one =
      fmt::format("You are a text classification system. Classify the given text into one or more of these labels: "
                  "[label1, label2].\nYou must assign exactly one label.\n{}",
                  kClassifyFormat);
  // Labels given as input replace the configured ones, but an empty input list counts as none
  // given. Labels are joined by ", " without quotes. Of the three examples only the first has both
  // a text and a label; the one without a label and the bare "x" are skipped. Quotes inside an
  // example's text are not escaped, so t "q" appears as "t "q"".
  const std::vector<Row> rows{
      {"configured labels", two_labels, {}, zero_shot_one},
      {"an empty input list falls back", two_labels, {{"labels", core::Array{}}}, zero_shot_one},
      {"input labels override", two_labels,
       {{"labels", core::Array{"label3", "label4"}}},
       fmt::format("You are a text classification system. Classify the given text into one or more of these labels: "
                   "[label3, label4].\nYou must assign exactly one label.\n{}",
                   kClassifyFormat)},
      {"multi-label with examples",
       ValueMap{{"labels", core::Array{"a"}},
                {"multi_label", true},
                {"examples", core::Array{ValueMap{{"text", "t \"q\""}, {"label", "a"}}, ValueMap{{"text", "no label"}},
                                         Value("x")}}},
       {},
       fmt::format("You are a text classification system. Classify the given text into one or more of these labels: "
                   "[a].\nYou may assign multiple labels if appropriate.\n{}\n\nExamples:\nText: \"t \"q\"\"\nLabel: \"a\"",
                   kClassifyFormat)},
  };
  for (const Row& row : rows) {
    auto classify = node(row.config);
    // The row is const, so the two inputs common to every row are added to a copy.
    ValueMap inputs = row.inputs;
    inputs.insert("text", "the text");
    inputs.insert("model", "gpt-4o");
    // The answer only has to parse, because this test looks at the request. "x" is not one of the
    // labels, and the run still succeeds.
    fake_.set_reply_text(R"({"label": "x"})");
    ASSERT_TRUE(run(*classify, inputs)) << row.name;
    EXPECT_EQ(sent_message(0), row.system) << row.name;
    EXPECT_EQ(sent_message(1), "Classify the following text:\n\nthe text") << row.name;
  }
  // A label that is no text is refused, never dropped from what the model may answer.
  auto classify = node(two_labels);
  // The message gives the position counted from 0, so the bad second entry is labels[1].
  EXPECT_EQ(error_of(run(*classify, {{"text", "t"}, {"model", "gpt-4o"}, {"labels", core::Array{"label3", 5}}})),
            "invalid input 'labels[1]': expected a string, got an integer (value not shown)");
  // A configured `labels` must be a list. The text "a,b" is not split at the comma, and the
  // factory refuses it before a node exists.
  EXPECT_FALSE(classification_factory(fake_urls())->create(ValueMap{{"labels", "a,b"}}));
}

// Whatever the model leaves out or gives in the wrong kind gets a default. Only an answer that
// cannot be parsed as JSON fails the run.
TEST_F(ClassificationNodeTest, OutputsFromTheAnswerWithFallbacks) {
  struct Row {
    std::string reply;
    ValueMap expected;  // without model and provider
  };
  // A missing `labels` becomes a list holding the label, but a list that is present stays, even
  // empty. A missing `label` becomes the first configured one, so the third row gives "label1"
  // although its list starts with "a"; the 3 in that list is dropped. Values are not checked
  // against the prompt's rules: "other" and a confidence of 1.7 pass through, and the score "high"
  // becomes 0.0 under its key. A Markdown fence is removed before parsing, and an array in place
  // of an object yields only defaults.
  const std::vector<Row> rows{
      {R"({"label": "label2"})",
       {{"label", "label2"}, {"labels", core::Array{"label2"}}, {"confidence", 0.0}, {"scores", ValueMap{}},
        {"reasoning", ""}}},
      {"```json\n{\"label\": \"other\", \"labels\": [], \"confidence\": 1.7, \"scores\": {\"a\": \"high\", \"b\": 1}, "
       "\"reasoning\": \"r\"}\n```",
       {{"label", "other"}, {"labels", core::Array{}}, {"confidence", 1.7},
        {"scores", ValueMap{{"a", 0.0}, {"b", 1.0}}}, {"reasoning", "r"}}},
      {R"({"labels": ["a", 3, "b", "c"], "confidence": 1})",
       {{"label", "label1"}, {"labels", core::Array{"a", "b", "c"}}, {"confidence", 1.0}, {"scores", ValueMap{}},
        {"reasoning", ""}}},
      {"```json\n[{\"label\": \"a\"}]\n```",
       {{"label", "label1"}, {"labels", core::Array{"label1"}}, {"confidence", 0.0}, {"scores", ValueMap{}},
        {"reasoning", ""}}},
  };
  auto classify = node(ValueMap{{"labels", core::Array{"label1", "label2"}}});
  for (const Row& row : rows) {
    fake_.set_reply_text(row.reply);
    auto out = run(*classify, ValueMap{{"text", "t"}, {"model", "claude-3"}});
    ASSERT_TRUE(out) << row.reply << ": " << error_of(out);
    // The model and provider are the same for every row, so they are added here. The provider
    // follows from the "claude-" prefix of the model name.
    ValueMap expected = row.expected;
    expected.insert("model", "claude-3");
    expected.insert("provider", "Anthropic");
    EXPECT_EQ(*out, expected) << row.reply;
  }
}

// The first half covers refusals made before anything is sent, the second an answer that arrives
// but cannot be read.
TEST_F(ClassificationNodeTest, FailuresBeforeAndAfterTheRequest) {
  struct Row {
    ValueMap config;
    ValueMap inputs;
    std::string message;
  };
  const ValueMap labels{{"labels", core::Array{"a"}}};
  // An empty text is refused separately from a missing one. With no configured labels, an empty
  // input list has nothing to fall back to and is an error, whereas in the prompt test the same
  // list fell back to the configuration. A wrong kind of label is reported by its position.
  const std::vector<Row> rows{
      {labels, {{"text", 5}, {"model", "gpt-4o"}},
       "invalid input 'text': expected a string, got an integer (value not shown)"},
      {labels, {{"model", "gpt-4o"}}, "missing required input: text"},
      {labels, {{"text", ""}, {"model", "gpt-4o"}},
       "invalid input 'text': expected non-empty string, got empty string"},
      {{}, {{"text", "t"}, {"model", "gpt-4o"}, {"labels", core::Array{}}},
       "invalid input 'labels': expected at least one classification label, got empty labels list"},
      {{}, {{"text", "t"}, {"model", "gpt-4o"}, {"labels", core::Array{7}}},
       "invalid input 'labels[0]': expected a string, got an integer (value not shown)"},
      {labels, {{"text", "t"}}, "node execution failed: no model specified: provide 'model' input or set DEFAULT_LLM_MODEL in .env"},
      {labels, {{"text", "t"}, {"model", "llama-3"}},
       "invalid input 'model': expected model name with recognized prefix (gpt-, o1-, o3-, o4-, claude-, gemini-, "
       "mistral-, mixtral-, command-, deepseek-), got llama-3"},
  };
  // Each row gets its own node, because the labels are part of the configuration and not every row
  // has them.
  for (const Row& row : rows) EXPECT_EQ(error_of(run(*node(row.config), row.inputs)), row.message);
  EXPECT_TRUE(fake_.requests().empty());

  // The key `label` has no quotes, so the part in braces is not valid JSON, and the text around it
  // does not help either.
  fake_.set_reply_text(R"(Result: {label: "a"} ok)");
  auto out = run(*node(labels), ValueMap{{"text", "t"}, {"model", "gpt-4o"}});
  // rfind with position 0 can match only at the very start, so this is a prefix check. The
  // parser's own words after the prefix are left open.
  EXPECT_EQ(error_of(out).rfind("node execution failed: failed to parse classification response as JSON: ", 0), 0u)
      << error_of(out);
  // The answer is quoted whole after the parser's words, so the log shows what the model really
  // said.
  EXPECT_NE(error_of(out).find(R"(. Response: Result: {label: "a"} ok)"), std::string::npos) << error_of(out);
  ASSERT_FALSE(out);
  // The parse error stays attached as the source, unlike in the audio node, whose parse failures
  // carry none.
  EXPECT_NE(out.error().source(), nullptr);
}

TEST_F(ClassificationNodeTest, ConfigurationKindsGateAndMetadata) {
  // A temperature given as an Integer is the number it is; one of another kind is refused.
  auto classify = node(ValueMap{{"labels", core::Array{"a"}}, {"temperature", 1}, {"timeout_ms", 5'000}});
  ASSERT_TRUE(run(*classify, ValueMap{{"text", "t"}, {"model", "gpt-4o"}}));
  // The integer 1 from the configuration reaches the provider as the number 1.
  EXPECT_EQ(last_body().find("temperature")->as_number(), 1.0);
  // Kinds are checked when the node is created, so a wrong configuration is reported before any
  // run. The text "0.2" is not read as a number.
  EXPECT_EQ(classification_factory(fake_urls())->create(ValueMap{{"temperature", "0.2"}}).error().message(),
            "invalid input 'temperature': expected a finite number, got a string (value not shown)");
  EXPECT_EQ(classification_factory(fake_urls())->create(ValueMap{{"multi_label", "yes"}}).error().message(),
            "invalid input 'multi_label': expected a boolean, got a string (value not shown)");

  EXPECT_EQ(classification_factory(fake_urls())->create(ValueMap{{"ungoverned", 1}}).error().message().rfind(
                "invalid input 'ungoverned': expected a boolean", 0),
            0u);
  // A negative time-out read as unsigned would be no bound at all.
  EXPECT_EQ(classification_factory(fake_urls())->create(ValueMap{{"timeout_ms", -1}}).error().message(),
            "invalid input 'timeout_ms': expected an integer of 1 or more, got -1");
  {
    test_support::ScopedPosture on(true);
    // The inputs are empty, yet the gate's refusal is reported and not the missing text, so the
    // gate comes before the input checks. This node was created before the posture was switched
    // on, which means the posture is read at run time.
    EXPECT_NE(error_of(run(*classify, ValueMap{})).find("Remedies for the ClassificationNode node"), std::string::npos);
    // The same posture lets this node through because its configuration says `ungoverned`, and its
    // request is the second one counted below.
    EXPECT_TRUE(run(*node(ValueMap{{"labels", core::Array{"a"}}, {"ungoverned", true}}),
                    ValueMap{{"text", "t"}, {"model", "gpt-4o"}}));
  }
  // One request came from the temperature run and one from the ungoverned node. The refused run
  // added none.
  EXPECT_EQ(fake_.requests().size(), 2u);

  auto factory = classification_factory();
  // This is a reference into the factory, so the factory has to outlive the checks below.
  const auto& meta = factory->metadata();
  EXPECT_EQ(meta.type_name, "ClassificationNode");
  EXPECT_EQ(meta.description, "Zero-shot and few-shot text classification via LLM");
  EXPECT_EQ(meta.tags, (std::vector<std::string>{"ai", "classification", "nlp", "zero-shot", "few-shot"}));
  ASSERT_EQ(meta.inputs.size(), 4u);
  ASSERT_EQ(meta.outputs.size(), 7u);
  // Comparing the two booleans checks both directions: `ungoverned` must have a description in the
  // metadata, and every other input must have none.
  for (const auto& p : meta.inputs) EXPECT_EQ(p.description.has_value(), p.name == "ungoverned") << p.name.view();
  EXPECT_TRUE(meta.inputs.front().required);
  // The parameters of a made node do carry descriptions. The text input, described here as "Text
  // to classify", has none in the metadata above, so the two lists are not interchangeable.
  auto made = nodes::testing::make_node(*factory);
  EXPECT_EQ(made->input_params().front().description, "Text to classify");
  EXPECT_EQ(made->output_params().back().description, "Provider name used");
}

}  // namespace
}  // namespace verided::nodes::ai
