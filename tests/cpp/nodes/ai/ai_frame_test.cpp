// The AI-node frame: provider names and detection, model and key resolution from the
// environment, the `ungoverned` setting and the governance gate, URLs, header checks, the
// retry pause, excerpts and token usage.
#include <gtest/gtest.h>

#include <tuple>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_test_support.hpp"
#include "nodes/ai/types.hpp"

namespace verided::nodes::ai {
namespace {

using core::Value;
using core::ValueMap;
using test_support::ScopedEnv;
using test_support::ScopedPosture;

// A width or fill in the format spec is accepted but has no effect. Honouring "{:*^12}" would turn
// the six letters of "OpenAI" into "***OpenAI***", but the row expects plain "[OpenAI]". The same
// texts appear in messages and outputs, so padding must not change them.
TEST(LlmProviderNames, DisplayTextsIgnoreWidthAndFill) {
  const std::vector<std::pair<LlmProvider, std::string>> rows{
      {LlmProvider::OpenAI, "OpenAI"},   {LlmProvider::Anthropic, "Anthropic"}, {LlmProvider::Google, "Google"},
      {LlmProvider::Mistral, "Mistral"}, {LlmProvider::Cohere, "Cohere"},       {LlmProvider::DeepSeek, "DeepSeek"}};
  for (const auto& [provider, text] : rows) {
    EXPECT_EQ(fmt::format("{}", provider), text);
    EXPECT_EQ(fmt::format("{:>20}", provider), text);
    EXPECT_EQ(fmt::format("[{:*^12}]", provider), "[" + text + "]");
  }
}

// detect_provider returns either a provider or an error that quotes the model name. Matching
// ignores case, so "GPT-4o" and "O3-MINI" are found through the prefixes "gpt-" and "o3-".
TEST(AiNodeFrame, DetectsProvidersByLowerCasedPrefix) {
  // The dash belongs to the prefix, so "o1" and "gpt4" are refused while "o1-mini" and "GPT-4o"
  // pass. Two prefixes, "mistral-" and "mixtral-", lead to the same provider. An empty name is an
  // ordinary refusal, and its message simply ends after "got ".
  const std::vector<std::pair<std::string, std::optional<LlmProvider>>> rows{
      {"GPT-4o", LlmProvider::OpenAI},        {"o1-mini", LlmProvider::OpenAI},
      {"O3-MINI", LlmProvider::OpenAI},       {"o4-x", LlmProvider::OpenAI},
      {"claude-3-opus", LlmProvider::Anthropic}, {"gemini-1.5-pro", LlmProvider::Google},
      {"Mixtral-8x7b", LlmProvider::Mistral}, {"mistral-large", LlmProvider::Mistral},
      {"command-r", LlmProvider::Cohere},     {"deepseek-chat", LlmProvider::DeepSeek},
      {"o1", std::nullopt},                   {"gpt4", std::nullopt},
      {"llama-3", std::nullopt},              {"", std::nullopt}};
  for (const auto& [model, expected] : rows) {
    auto provider = ai_node::detect_provider(model);
    if (expected) {
      // ASSERT rather than EXPECT, since the next line dereferences the result and must not be
      // reached when detection failed.
      ASSERT_TRUE(provider) << model;
      EXPECT_EQ(*provider, *expected) << model;
    } else {
      ASSERT_FALSE(provider) << model;
      EXPECT_EQ(provider.error().message(),
                fmt::format("invalid input 'model': expected model name with recognized prefix (gpt-, o1-, o3-, o4-, "
                            "claude-, gemini-, mistral-, mixtral-, command-, deepseek-), got {}",
                            model));
    }
  }
}

// The order is the `model` input first, then the variable, then a failure that names both ways to
// supply a model.
TEST(AiNodeFrame, ResolvesTheModelFromInputThenEnvironment) {
  struct Row {
    ValueMap inputs;
    std::optional<std::string> env;
    std::string expected;  // the model, or the failure text
  };
  const std::string missing =
      "node execution failed: no model specified: provide 'model' input or set DEFAULT_LLM_MODEL in .env";
  // An empty text counts as absent in both places: an empty input falls through to "claude-x", and
  // an empty variable gives the same failure as an unset one. Blanks are not trimmed, so " spaced
  // " comes back unchanged. The integer 5 is an error even though the variable could have supplied
  // a model, so a wrong kind never falls back.
  const std::vector<Row> rows{
      {{{"model", "gpt-4o"}}, "claude-x", "gpt-4o"},
      {{{"model", ""}}, "claude-x", "claude-x"},
      {{{"model", 5}}, "claude-x", "invalid input 'model': expected a string, got an integer (value not shown)"},
      {{}, " spaced ", " spaced "},
      {{}, "", missing},
      {{}, std::nullopt, missing},
      {{{"model", ""}}, std::nullopt, missing},
  };
  // The model is read from the run's settings, as a node reads them: a `model` of another
  // kind is refused by the declaration.
  const workflow::NodeSettings declared{{{.key = "model", .kind = workflow::SettingKind::Text}}};
  for (const auto& row : rows) {
    // The guard lives for one pass of the loop, so each row starts from the variable's earlier
    // state. A nullopt unsets the variable, which is a different case from setting it to an empty
    // text.
    ScopedEnv env{{"DEFAULT_LLM_MODEL", row.env}};
    auto now = settings::read_when_run(declared, row.inputs);
    // A failed settings read is carried over as the failure of the same Result type. The single
    // comparison below then covers both sources of errors: the refused kind from the read and the
    // missing model from resolve_model.
    auto model = now ? ai_node::resolve_model(*now, "DEFAULT_LLM_MODEL")
                     : Result<std::string, workflow::NodeError>(std::unexpected(std::move(now).error()));
    EXPECT_EQ(model ? *model : model.error().message(), row.expected) << row.inputs.debug();
  }
}

// Google has two variables, tried in a fixed order, and the first one holding a usable value wins.
TEST(AiNodeFrame, ReadsKeysInTableOrderAndNamesTheVariables) {
  {
    // An empty GOOGLE_API_KEY does not end the search, so the second variable is used. The key
    // keeps its surrounding blanks, as the model does.
    ScopedEnv env{{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", " gem "}};
    auto key = ai_node::resolve_api_key(LlmProvider::Google);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, " gem ");
  }
  {
    // With both set, GOOGLE_API_KEY wins. Swapping the table's order would change which key is
    // sent wherever both variables exist.
    ScopedEnv env{{"GOOGLE_API_KEY", "goo"}, {"GEMINI_API_KEY", "gem"}};
    EXPECT_EQ(*ai_node::resolve_api_key(LlmProvider::Google), "goo");
  }
  {
    ScopedEnv env{{"GOOGLE_API_KEY", std::nullopt}, {"GEMINI_API_KEY", std::nullopt}};
    auto key = ai_node::resolve_api_key(LlmProvider::Google);
    ASSERT_FALSE(key);
    // The text lists the provider's variables in lookup order, joined by "or". A provider with one
    // variable, like DeepSeek below, gets the name alone.
    EXPECT_EQ(key.error().message(), "node execution failed: API key not found for provider Google: set "
                                     "GOOGLE_API_KEY or GEMINI_API_KEY in .env");
  }
  {
    // The bytes 0xff and 0xfe never occur in UTF-8. A value that is not valid text is reported
    // like a missing key, and its content stays out of the message.
    ScopedEnv env{{"DEEPSEEK_API_KEY", "\xff\xfe"}};
    auto key = ai_node::resolve_api_key(LlmProvider::DeepSeek);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(),
              "node execution failed: API key not found for provider DeepSeek: set DEEPSEEK_API_KEY in .env");
  }
}

// The frame's settings as every AI node's declaration reads them when a node is made.
TEST(AiNodeFrame, UngovernedMustBeABoolAndTheTimeOutBoundSomething) {
  // The 1,500 ms passed here is the node type's own time-out, which applies when the configuration
  // gives none.
  const workflow::NodeSettings declared = ai_node::declared_settings({}, std::chrono::milliseconds(1'500));
  const auto made = [&](ValueMap config) { return settings::read_when_made("FrameNode", declared, config); };
  // Nothing is coerced: 1, 1.0 and "true" are not booleans, and "250" is not an integer. A number
  // of the right kind but below 1 is shown in the message, while a value of the wrong kind is
  // described only by its kind.
  const std::vector<std::tuple<std::string, Value, std::string>> refused{
      {"ungoverned", Value("true"), "expected a boolean, got a string (value not shown)"},
      {"ungoverned", Value(1), "expected a boolean, got an integer (value not shown)"},
      {"ungoverned", Value(1.0), "expected a boolean, got a float (value not shown)"},
      {"ungoverned", Value(core::Array{}), "expected a boolean, got an array (value not shown)"},
      {"ungoverned", Value(ValueMap{}), "expected a boolean, got an object (value not shown)"},
      {"allow_private_targets", Value("yes"), "expected a boolean, got a string (value not shown)"},
      {"timeout_ms", Value(0), "expected an integer of 1 or more, got 0"},
      {"timeout_ms", Value(-1), "expected an integer of 1 or more, got -1"},
      {"timeout_ms", Value("250"), "expected an integer of 1 or more, got a string (value not shown)"},
  };
  for (const auto& [key, value, expected] : refused) {
    auto read = made(ValueMap{{key, value}});
    ASSERT_FALSE(read) << key << " " << value.debug();
    EXPECT_EQ(read.error().message(), fmt::format("invalid input '{}': {}", key, expected));
  }
  // Absent and null keep the node gated, with the type's time-out.
  for (const ValueMap& config : {ValueMap{}, ValueMap{{"ungoverned", nullptr}, {"timeout_ms", nullptr}}}) {
    auto read = made(config);
    ASSERT_TRUE(read) << read.error().message();
    // Nothing given is nullopt, not false, so a reader can still tell an absent setting from an
    // explicit one. An explicit null counts as absent for both settings.
    EXPECT_EQ(ai_node::made_ungoverned(*read), std::nullopt);
    EXPECT_EQ(ai_node::made_timeout(*read), std::chrono::milliseconds(1'500));
  }
  // An explicit false survives as false. The gate refuses false and nullopt alike while the
  // posture is on, so only true changes the outcome.
  for (const bool given : {false, true})
    EXPECT_EQ(ai_node::made_ungoverned(*made(ValueMap{{"ungoverned", given}})), std::optional<bool>(given));
  EXPECT_EQ(ai_node::made_timeout(*made(ValueMap{{"timeout_ms", 250}})), std::chrono::milliseconds(250));
}

// The gate looks at two things, the posture and the node's own `ungoverned` setting, and refuses
// only when the first is on and the second is not true.
TEST(AiNodeFrame, GateRefusesOnlyGovernedNodesWhilePostureIsOn) {
  // The whole text is compared, line breaks and dashes included, so rewording the message means
  // changing it here too. "LLMNode" is the type name handed to the gate, and the other nodes put
  // their own name in that place.
  const std::string refusal =
      "node execution failed: A bare un-governed real-egress client was constructed while the "
      "VERIDED_GOVERNANCE_REQUIRED\nposture is active \u2014 a direct model call must not bypass governance unless "
      "explicitly\nallowed. Remedies for the LLMNode node, whose direct model egress this posture gates:\n(1) make "
      "the model call through a governed surface \u2014 a Pellix Agent or LlmClient\ncarrying the (governance, "
      "role_address) pair \u2014 instead of the raw AI node; or\n(2) set \"ungoverned\": true in the node's "
      "build-time config to opt this\nlatency/cost-sensitive path out of governance.";
  struct Row {
    bool posture;
    std::optional<bool> ungoverned;
    bool refused;
  };
  // With the posture on, nullopt and false are refused and true passes. With it off, neither
  // nullopt nor false is held back.
  for (const Row& row : std::vector<Row>{{true, std::nullopt, true},
                                         {true, false, true},
                                         {true, true, false},
                                         {false, std::nullopt, false},
                                         {false, false, false}}) {
    // The override fixes the posture for this row whatever the environment says, and is lifted at
    // the end of each pass.
    ScopedPosture posture(row.posture);
    auto gate = ai_node::governance_gate("LLMNode", row.ungoverned);
    EXPECT_EQ(!gate, row.refused);
    if (!gate) {
      EXPECT_EQ(gate.error().message(), refusal);
    }
  }
}

// The model name becomes exactly one path segment, and the method name follows after a colon.
// Letters, digits, "-", ".", "_" and "~" stay as they are.
TEST(AiNodeFrame, GoogleUrlEncodesTheModelAsOneSegment) {
  EXPECT_EQ(ai_node::google_model_url("https://g/v1beta", "gemini-1.5_pro~x", "generateContent"),
            "https://g/v1beta/models/gemini-1.5_pro~x:generateContent");
  // Left raw, "/" would add path segments, "?" would start a query and "#" a fragment, so the
  // request would go to another resource. They become %2F, %3F and %23. A space is %20 rather than
  // "+", and "é" is encoded byte by byte from its UTF-8 form as %C3%A9. Dots stay, but without a
  // raw slash beside them they do not form a ".." segment.
  EXPECT_EQ(ai_node::google_model_url("https://g/v1beta", "gemini-../../x?y#z é", "generateContent"),
            "https://g/v1beta/models/gemini-..%2F..%2Fx%3Fy%23z%20%C3%A9:generateContent");
}

// Empty values, blanks, tab and bytes above 0x7f are accepted. Other control bytes are refused,
// and so is 0x7f.
TEST(AiNodeFrame, HeaderValuesRefuseControlBytesButTabAndHighBytes) {
  EXPECT_TRUE(ai_node::is_valid_header_value(""));
  EXPECT_TRUE(ai_node::is_valid_header_value(" k\tey \xc3\xa9 "));
  // The explicit length 3 keeps the NUL inside the view. Built from the literal alone, the view
  // would end after "k" and the row would test a valid value.
  for (std::string_view bad : {std::string_view("key\n"), std::string_view("k\x7f"), std::string_view("k\0y", 3),
                               std::string_view("k\x1f")})
    EXPECT_FALSE(ai_node::is_valid_header_value(bad));
  auto refused = ai_node::google_key_header("key\n");
  ASSERT_FALSE(refused);
  // The message names the header but does not quote the value, since the value is the API key.
  EXPECT_EQ(refused.error().message(),
            "node execution failed: invalid x-goog-api-key header: failed to parse header value");
}

// Attempts count from 1. The pause is the base doubled once per earlier attempt, capped at 60,000
// ms, then cut by a tenth on odd attempts and raised by a tenth on even ones. For base 1000 and
// attempt 3 that is 4000, then 3600.
TEST(AiNodeFrame, RetryPauseDoublesCapsThenAlternates) {
  struct Row {
    std::uint64_t base;
    std::uint32_t attempt;
    std::uint64_t pause;
  };
  // The tenth is applied after the cap, so 40000 at attempt 2 goes 80000, 60000, 66000, and the
  // longest pause is above the cap. The result is never below 1, even for a base of 0. The last
  // two rows would overflow 64 bits if doubled plainly; they must end at the cap instead of
  // wrapping round to a short pause.
  for (const Row& row : std::vector<Row>{{1000, 1, 900},
                                         {1000, 2, 2200},
                                         {1000, 3, 3600},
                                         {40000, 1, 36000},
                                         {40000, 2, 66000},
                                         {40000, 3, 54000},
                                         {40000, 4, 66000},
                                         {0, 1, 1},
                                         {1, 1, 1},
                                         {UINT64_MAX, 70, 66000},
                                         {3, 64, 66000}})
    EXPECT_EQ(ai_node::retry_delay_ms(row.base, row.attempt), row.pause) << row.base << " " << row.attempt;
}

TEST(AiNodeFrame, StatusTextsAndExcerpts) {
  EXPECT_EQ(ai_node::status_text(503), "503 Service Unavailable");
  // A code without a known phrase still yields its number and a fixed placeholder, so messages
  // built from it keep their shape.
  EXPECT_EQ(ai_node::status_text(299), "299 <unknown status code>");
  // 499 ASCII bytes then a three-byte character spanning bytes 499-501.
  const std::string text = std::string(499, 'a') + "\xe2\x82\xac" + std::string(98, 'b');
  // 499 + 3 + 98 = 600. The check guards the premise of the next line, that the 500-byte limit
  // falls inside the three-byte character.
  ASSERT_EQ(text.size(), 600u);
  // The limit counts bytes, but a character is never split. A cut at 500 would keep only the first
  // of the three bytes and leave invalid UTF-8, so the excerpt steps back to 499. Nothing is
  // appended to mark the cut.
  EXPECT_EQ(ai_node::excerpt(text, 500), std::string(499, 'a'));
  EXPECT_EQ(ai_node::excerpt("short", 500), "short");
}

// Token counts come from a provider's reply, so a field of the wrong kind becomes 0 instead of
// failing the run.
TEST(NodeTokenUsage, ReadsSignedIntegersOnlyAndSaturatesSums) {
  // The parse result is dereferenced unchecked, so the texts passed in must be valid JSON.
  auto usage_of = [](std::string_view json) { return NodeTokenUsage::from_usage_json(*core::json::parse(json)); };
  auto u = usage_of(R"({"prompt_tokens":10,"completion_tokens":2.0,"total_tokens":"3"})");
  // 2.0 is a float and "3" a string, so both read as 0. The total is read from its own field and
  // not worked out from the others, or it would be 10 here.
  EXPECT_EQ(u.to_value(), Value(ValueMap{{"prompt_tokens", 10}, {"completion_tokens", 0}, {"total_tokens", 0}}));
  // 18446744073709551615 is the largest unsigned 64-bit value and does not fit a signed one, so it
  // reads as 0 rather than wrapping to -1. A negative count is kept, and the total stays the
  // reported 99.
  u = usage_of(R"({"prompt_tokens":-4,"completion_tokens":18446744073709551615,"total_tokens":99})");
  EXPECT_EQ(u.prompt_tokens, -4);
  EXPECT_EQ(u.completion_tokens, 0);
  EXPECT_EQ(u.total_tokens, 99);
  EXPECT_EQ(usage_of("[1,2]").total_tokens, 0);
  // Unlike from_usage_json, from_counts adds the two counts itself. Signed overflow is undefined
  // in C++, so the sum stops at the type's limits in both directions.
  EXPECT_EQ(NodeTokenUsage::from_counts(INT64_MAX, 5).total_tokens, INT64_MAX);
  EXPECT_EQ(NodeTokenUsage::from_counts(INT64_MIN, -5).total_tokens, INT64_MIN);
  EXPECT_EQ(NodeTokenUsage::from_counts(10, 5).total_tokens, 15);
}

}  // namespace
}  // namespace verided::nodes::ai
