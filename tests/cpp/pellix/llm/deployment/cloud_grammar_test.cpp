// The cloud families' model grammars: aliases, accepted prefixes, refusals by length and
// fingerprint or by grammar name, and the per-model adjustments they attach.
#include "pellix/llm/deployment/model_grammar.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "pellix/llm/fingerprint.hpp"

namespace verided::pellix::llm {
namespace {

using Make = std::function<std::shared_ptr<const ModelGrammar>()>;

// A row pairs a grammar factory with a caller's model name. `sent` is the `model_id` expected
// after validation, which equals `name` when the grammar passes it through and differs when an
// alias expands.
struct Case {
  Make grammar;
  std::string name;
  std::optional<std::string> sent;  // nothing: refused as not in the grammar
};

// Covers two ways for a name to be accepted. A short alias is replaced, so "gemini-2.0-flash"
// becomes "gemini-2.0-flash-001", while a name with an accepted prefix, such as "gemini-2.5-pro",
// is returned unchanged. Aliases match exactly: Bedrock Claude takes "claude-opus-4-5" but refuses
// "claude-sonnet-4-5". The refused rows are about membership of the family, not about badly formed
// names.
TEST(CloudGrammars, ResolveAliasesAndPrefixesAndRefuseOtherFamilies) {
  const Case cases[] = {
      {grammar::bedrock_claude, "claude-sonnet-4-6", "anthropic.claude-sonnet-4-6-v1:0"},
      {grammar::bedrock_claude, "claude-opus-4-5", "anthropic.claude-opus-4-5-v1:0"},
      {grammar::bedrock_claude, "global.anthropic.claude-x", "global.anthropic.claude-x"},
      {grammar::bedrock_claude, "claude-sonnet-4-5", std::nullopt},
      {grammar::bedrock_claude, "Anthropic.claude", std::nullopt},
      {grammar::vertex_claude, "claude-opus-4-8-preview", "claude-opus-4-8-preview"},
      {grammar::vertex_claude, "publishers/anthropic/models/claude-3", "publishers/anthropic/models/claude-3"},
      {grammar::vertex_claude, "gemini-2.0-flash", std::nullopt},
      {grammar::vertex_gemini, "gemini-2.0-flash", "gemini-2.0-flash-001"},
      {grammar::vertex_gemini, "gemini-1.5-pro", "gemini-1.5-pro-002"},
      {grammar::vertex_gemini, "gemini-2.5-pro", "gemini-2.5-pro"},
      {grammar::vertex_gemini, "gpt-4o", std::nullopt},
      {grammar::bedrock_llama, "llama-3-2-90b", "meta.llama3-2-90b-instruct-v1:0"},
      {grammar::bedrock_llama, "us.meta.llama3-3-70b-instruct-v1:0", "us.meta.llama3-3-70b-instruct-v1:0"},
      {grammar::bedrock_llama, "llama", std::nullopt},
      {grammar::bedrock_titan, "titan-text-lite", "amazon.titan-text-lite-v1"},
      {grammar::bedrock_titan, "amazon.titan-text-g1", "amazon.titan-text-g1"},
      {grammar::bedrock_titan, "titan-text-ultra", std::nullopt},
      {grammar::bedrock_mistral, "mixtral-8x7b", "mistral.mixtral-8x7b-instruct-v0:1"},
      {grammar::bedrock_mistral, "eu.mistral.pixtral", "eu.mistral.pixtral"},
      {grammar::bedrock_mistral, "mistralai/mistral", std::nullopt},
      {grammar::bedrock_cohere, "command-r", "cohere.command-r-v1:0"},
      {grammar::bedrock_cohere, "cohere.command-r-v1:0", "cohere.command-r-v1:0"},
      {grammar::bedrock_cohere, "cmd", std::nullopt},
      {grammar::bedrock_cohere, "anthropic.claude-x", std::nullopt},
      {grammar::vertex_maas, "meta/llama-3.1-405b-instruct-maas", "meta/llama-3.1-405b-instruct-maas"},
      {grammar::vertex_maas, "qwen/qwen2", "qwen/qwen2"},
      {grammar::vertex_maas, "google/gemma-maas", "google/gemma-maas"},
      {grammar::vertex_maas, "publishers/meta/models/llama", std::nullopt},
      {grammar::vertex_maas, "llama-3-maas", std::nullopt},
      {grammar::vertex_maas, "google/gemma", std::nullopt},
      {grammar::azure_openai, "my-gpt4o-deployment", "my-gpt4o-deployment"},
      {grammar::azure_openai, "a/../b", "a/../b"},
      {grammar::vertex_endpoint, "anything/goes:1", "anything/goes:1"},
  };
  for (const Case& c : cases) {
    const auto g = c.grammar();
    auto resolved = g->validate(c.name);
    if (c.sent) {
      // The assertion leaves the test before `resolved->model_id` could be read from a failed
      // result. The streamed message runs only on failure, so `resolved.error()` is not touched
      // when a value is present.
      ASSERT_TRUE(resolved.has_value()) << g->name() << " " << c.name << ": " << resolved.error().to_string();
      EXPECT_EQ(resolved->model_id, *c.sent) << g->name() << " " << c.name;
      EXPECT_TRUE(resolved->extra_headers.empty());
    } else {
      ASSERT_FALSE(resolved.has_value()) << g->name() << " " << c.name;
      // A well-formed name from outside the family is reported by the grammar's name alone; the
      // caller's text is not repeated in the message.
      EXPECT_EQ(resolved.error().to_string(), "caller_model is not valid for grammar '" + std::string(g->name()) + "'");
    }
  }
}

// Badly formed names get a different error from foreign ones, and the shape check wins when both
// apply. The 257-letter name and the empty name match no alias or prefix either, yet both must
// come back as violations rather than as "not valid for grammar".
TEST(CloudGrammars, ShapeRefusalsShowLengthAndFingerprintOnly) {
  const std::string spaced = "claude opus";
  const std::string too_long(257, 'a');
  const struct {
    Make grammar;
    std::string name;
  } cases[] = {
      {grammar::vertex_claude, spaced},
      {grammar::bedrock_claude, too_long},
      {grammar::vertex_gemini, ""},
      // The families that check the full caller-model rule refuse a ".." piece...
      {grammar::bedrock_llama, "meta./../x"},
      {grammar::vertex_claude, "claude-/../x"},
      // ...the pattern-only ones refuse bad characters.
      {grammar::azure_openai, "gpt 4o"},
      {grammar::vertex_maas, "meta/llama?x-maas"},
  };
  for (const auto& c : cases) {
    auto resolved = c.grammar()->validate(c.name);
    ASSERT_FALSE(resolved.has_value()) << c.name;
    // Comparing the error value first ties the refusal to the violation kind and to this exact
    // name; the text check below then fixes how it is worded.
    EXPECT_EQ(resolved.error(), ModelGrammarError::violation(c.name));
    const std::string text = resolved.error().to_string();
    // For "gpt 4o" the text reads "length 6" followed by the fingerprint of that name, which lets
    // a log reader match a refusal to a known name without seeing it.
    EXPECT_EQ(text, "caller_model failed validation (length " + std::to_string(c.name.size()) + ", fingerprint " +
                        value_fingerprint(c.name) + ")");
    // An empty string is found at position 0 of any text, so the search for a leaked name would
    // fail for the empty row without this guard.
    if (!c.name.empty()) {
      EXPECT_EQ(text.find(c.name), std::string::npos);
    }
  }
}

// Checks the extras attached to a resolved model. The opus-4-8 rows get a temperature floor on
// Vertex and also on Bedrock, where the name carries a region prefix and a version suffix.
TEST(CloudGrammars, AdjustmentsPerModel) {
  const struct {
    Make grammar;
    std::string name;
    // No value means that the model has no floor, which is distinct from a floor of 0.0.
    std::optional<double> floor;
    std::uint8_t reasoning_mode;  // 0 o-series no, 1 yes, 2 undecided
    // Expected `max_completion_tokens`. It is separate from `reasoning_mode`: "gpt-5-mini" is not
    // o-series (0) but still sets this flag, while "o3-mini" has both.
    bool reasoning;
  } cases[] = {
      {grammar::vertex_claude, "claude-opus-4-8-preview", 0.0, 2, false},
      {grammar::vertex_claude, "claude-sonnet-4-6", std::nullopt, 2, false},
      {grammar::bedrock_claude, "us.anthropic.claude-opus-4-8-v1:0", 0.0, 2, false},
      {grammar::bedrock_claude, "claude-opus-4-5", std::nullopt, 2, false},
      {grammar::azure_openai, "gpt-5-mini", std::nullopt, 0, true},
      {grammar::azure_openai, "o3-mini", std::nullopt, 1, true},
      {grammar::azure_openai, "gpt-4o", std::nullopt, 0, false},
      {grammar::vertex_gemini, "gemini-2.0-flash", std::nullopt, 2, false},
  };
  for (const auto& c : cases) {
    auto resolved = c.grammar()->validate(c.name);
    ASSERT_TRUE(resolved.has_value()) << c.name;
    EXPECT_EQ(resolved->temperature_floor, c.floor) << c.name;
    EXPECT_EQ(resolved->reasoning_mode, c.reasoning_mode) << c.name;
    EXPECT_EQ(resolved->max_completion_tokens, c.reasoning) << c.name;
  }
}

// These names appear in refusal messages, so changing one changes the text that callers see. Only
// the `vertex_endpoint` grammar may report itself as endpoint bound.
TEST(CloudGrammars, NamesAndEndpointBinding) {
  const std::pair<Make, std::string_view> cases[] = {
      {grammar::azure_openai, "azure_openai"},     {grammar::vertex_claude, "vertex_claude"},
      {grammar::vertex_gemini, "vertex_gemini"},   {grammar::vertex_maas, "vertex_maas"},
      {grammar::vertex_endpoint, "vertex_endpoint"}, {grammar::bedrock_claude, "bedrock_claude"},
      {grammar::bedrock_llama, "bedrock_llama"},   {grammar::bedrock_titan, "bedrock_titan"},
      {grammar::bedrock_mistral, "bedrock_mistral"}, {grammar::bedrock_cohere, "bedrock_cohere"},
  };
  for (const auto& [make, name] : cases) {
    EXPECT_EQ(make()->name(), name);
    EXPECT_EQ(make()->is_endpoint_bound(), name == "vertex_endpoint") << name;
    // Shared pointers compare by address, so two calls must hand out the same object; building a
    // new but equal grammar on each call would fail here.
    EXPECT_EQ(make(), make()) << "one shared instance per family";
  }
}

}  // namespace
}  // namespace verided::pellix::llm
