// Extraction of JSON values from model replies with their schema check, correction
// prompts, failure messages and the retry protocol against a scripted model.
#include "pellix/output/structured_output.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::output {
namespace {

using core::json::Json;
using Kind = ExtractionResult::Kind;

// Any object with a member "a" passes, whatever the type of that member, which is why {"a":true}
// is accepted further down.
llm::OutputSchema object_schema() {
  return llm::OutputSchema(*core::json::parse(R"({"type":"object","required":["a"]})"));
}

TEST(ExtractJson, TheFirstTryThatParsesDecides) {
  struct Case {
    std::string reply;
    Kind kind;
    std::string value;  // compact JSON of the extracted value
  };
  // The whole reply is tried first, then a fenced block, then the first bracketed value. Once one
  // parses, the search ends even if the schema rejects it: 42 is Invalid, not NoJson. In the list
  // case the outer array is taken although the object inside it would fit. The brace in the string
  // "}" does not close the object.
  const std::vector<Case> cases = {
      {R"({"a":1})", Kind::Valid, R"({"a":1})"},
      {"42", Kind::Invalid, "42"},
      {R"("just text")", Kind::Invalid, R"("just text")"},
      {"Here:\n```json\n{\"a\":1}\n```", Kind::Valid, R"({"a":1})"},
      {"Here:\n```json\r\n{\"a\":1}\n```", Kind::Valid, R"({"a":1})"},
      {"Here:\n```\n{\"a\":2}\n```", Kind::Valid, R"({"a":2})"},
      // A broken fenced block sends the search to the first bracket anywhere.
      {"```json\n{\"a\":1,}\n``` then {\"a\":3}", Kind::NoJson, ""},
      {"I think {\"k\":\"}\",\"a\":1} is right", Kind::Valid, R"({"a":1,"k":"}"})"},
      {"list: [1, {\"a\":1}] done", Kind::Invalid, R"([1,{"a":1}])"},
      {"no json here", Kind::NoJson, ""},
      {"unbalanced {\"a\":1", Kind::NoJson, ""},
  };
  for (const auto& c : cases) {
    const ExtractionResult r = extract_json(c.reply, object_schema());
    EXPECT_EQ(r.kind, c.kind) << c.reply;
    if (c.kind != Kind::NoJson) EXPECT_EQ(r.value.dump(), c.value) << c.reply;
    // Without a value, the untouched reply is kept for the failure message.
    if (c.kind == Kind::NoJson) EXPECT_EQ(r.raw, c.reply);
  }
}

TEST(ExtractJson, ErrorsPromptsAndMessages) {
  // An empty array parses, so this is a schema failure with one violation at the root, not a
  // missing value.
  const ExtractionResult invalid = extract_json("[]", object_schema());
  const auto errors = errors_to_strings(invalid);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "(root): expected type \"object\", got \"array\"");

  RetryConfig retry;
  // The size counts the placeholders too, so a change of length in the default template shows up
  // here.
  EXPECT_EQ(RetryConfig::kDefaultTemplate.size(), 193u);
  // An empty error list stands for a reply without JSON and is replaced by the parse failure
  // sentence.
  EXPECT_EQ(retry.correction_prompt({}, "S"),
            "Your response did not match the required JSON schema.\n\nErrors:\nParse failed: could not extract valid "
            "JSON from the response.\n\nExpected schema:\nS\n\nPlease respond with ONLY valid JSON matching the schema "
            "above. Do not include any other text.");
  // This short template makes the substitution visible: each error gets "- " in front and they are
  // joined by line breaks.
  ASSERT_TRUE(retry.set_template("E={errors} S={schema}"));
  // Placeholders quoted by a violation or the schema are inserted as written, not expanded.
  EXPECT_EQ(retry.correction_prompt({"x: bad", "y: {schema}", "z: {errors}"}, "S{errors}"),
            "E=- x: bad\n- y: {schema}\n- z: {errors} S=S{errors}");
  for (const std::string bad : {"only {errors}", "only {schema}"}) {
    EXPECT_EQ(retry.set_template(bad).error(),
              "correction prompt template must contain both {errors} and {schema} placeholders");
  }
  // The refused templates must leave the last accepted one in place.
  EXPECT_EQ(retry.correction_template, "E={errors} S={schema}");

  // The 2 is the retry limit, and it reappears in the text of a validation failure. An extraction
  // failure does not mention it and shows a preview of the reply.
  StructuredOutput structured(object_schema(), RetryConfig{2});
  EXPECT_EQ(structured.failure_message(invalid),
            "structured output validation failed after 2 retries: (root): expected type \"object\", got \"array\"");
  EXPECT_EQ(structured.failure_message(extract_json("nothing", object_schema())),
            "structured output extraction failed: no JSON found in LLM response. Preview: nothing");
  // The two-byte é takes up bytes 200 and 201. The preview stops after 199 characters and leaves
  // it out whole, because a cut between its bytes would give invalid UTF-8.
  const std::string long_reply = std::string(199, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(structured.failure_message(extract_json(long_reply, object_schema())),
            "structured output extraction failed: no JSON found in LLM response. Preview: " + std::string(199, 'x') +
                "...");
  // The hint prints the schema indented by two spaces with its keys sorted, so "required" comes
  // before "type" although the source has them the other way round.
  EXPECT_EQ(system_prompt_hint(object_schema()),
            "You must respond with valid JSON matching this schema:\n```json\n{\n  \"required\": [\n    \"a\"\n  ],\n"
            "  \"type\": \"object\"\n}\n```");
}

struct ScriptedModel {
  std::vector<std::string> replies;
  std::vector<std::string> prompts;
};

// Notes the prompt before it looks for a reply, so a failing call is counted as well. The number
// of prompts so far selects the reply: the first prompt gets replies[0]. Once the script runs out,
// the answer is a network error. The arguments are taken by value and so live in the coroutine
// itself.
async::Task<Result<std::string, llm::AgentError>> answer(std::shared_ptr<ScriptedModel> model, std::string prompt) {
  model->prompts.push_back(std::move(prompt));
  if (model->prompts.size() > model->replies.size()) co_return unexpected(llm::AgentError::network("down"));
  co_return model->replies[model->prompts.size() - 1];
}

// The callable shares ownership of the script, so the test can read the prompts after the run.
ModelCall call(std::shared_ptr<ScriptedModel> model) {
  return [model](std::string prompt) { return answer(model, std::move(prompt)); };
}

TEST(StructuredOutputRetry, CorrectionPromptsUntilValidOrSpent) {
  StructuredOutput structured(object_schema(), RetryConfig{2});
  {
    // The starting reply has no JSON, so the first prompt reports a parse failure. The scripted
    // "[1]" parses but is an array, so the second prompt lists the type error. The second scripted
    // reply is valid and ends the loop.
    auto model = std::make_shared<ScriptedModel>(ScriptedModel{{"[1]", R"({"a":true})"}, {}});
    auto value = async::testing::run_task(structured.parse_with_retry("no json", call(model)));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"a":true})");
    ASSERT_EQ(model->prompts.size(), 2u);
    EXPECT_NE(model->prompts[0].find("Errors:\nParse failed:"), std::string::npos);
    EXPECT_NE(model->prompts[1].find("Errors:\n- (root): expected type \"object\", got \"array\""), std::string::npos);
  }
  {
    // The starting reply and both retries are arrays. Two prompts are sent, since the first reply
    // was already there, and the last violation ends up in a serialization error.
    auto model = std::make_shared<ScriptedModel>(ScriptedModel{{"[]", "[]"}, {}});
    auto failed = async::testing::run_task(structured.parse_with_retry("[]", call(model)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "serialization error: structured output validation failed after 2 retries: (root): expected type "
              "\"object\", got \"array\"");
    EXPECT_EQ(failed.error().kind(), llm::AgentError::Kind::Serialization);
    EXPECT_EQ(model->prompts.size(), 2u);
  }
  {
    // The script is empty, so the first correction call fails. Its error comes back as it is, not
    // as a validation failure.
    auto model = std::make_shared<ScriptedModel>();
    auto failed = async::testing::run_task(structured.parse_with_retry("[]", call(model)));
    EXPECT_EQ(failed.error().to_string(), "network error: down");
  }
  // With no retries allowed, a bad reply fails at once and the model is not called.
  StructuredOutput no_retries(object_schema(), RetryConfig{0});
  auto model = std::make_shared<ScriptedModel>();
  EXPECT_FALSE(async::testing::run_task(no_retries.parse_with_retry("x", call(model))));
  EXPECT_TRUE(model->prompts.empty());
}

}  // namespace
}  // namespace verided::pellix::output
