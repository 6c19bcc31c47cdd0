/*
 * Turns a caller's model name into the model id to send, with one table row per deployment family.
 * A Family row holds the shape check, the aliases and the accept rule, and the single class
 * FamilyGrammar interprets it. validate() checks the shape first, then resolve() tries the aliases
 * before the accept rule, and the per-model adjustments are attached last. The functions at the
 * end build their grammar on first use and return the same shared pointer afterwards. A grammar
 * refers to its row instead of copying it, so the row must outlive the grammar.
 */
#include "pellix/llm/deployment/model_grammar.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pellix/llm/internal/identifier_patterns.hpp"
#include "pellix/llm/provider_checks.hpp"

namespace verided::pellix::llm::grammar {

namespace {

// The target is sent exactly as written here: it is not checked against the family's prefixes or
// the name pattern, so an entry must already be the full id.
struct Alias {
  std::string_view name;
  std::string_view model;
};

// Chooses the shape check that runs on the caller's name before any lookup.
enum class Check : std::uint8_t { PatternOnly, CallerModel };
// Decides what happens to a name that matched no alias: Prefixes needs a listed start, Any takes
// the name as it is, Maas asks is_maas_name().
enum class Accept : std::uint8_t { Prefixes, Any, Maas };

// The rows below are filled by position, so a new field belongs at the end; inserted earlier, it
// would shift the bare true and false values onto other flags.
struct Family {
  std::string_view name;
  Check check;
  Accept accept;
  std::span<const Alias> aliases;
  std::span<const std::string_view> prefixes;
  bool opus_floor = false;  // temperature floor 0.0 for an id containing "claude-opus-4-8"
  bool classify_reasoning = false;
  bool endpoint_bound = false;
};

// The slash is required even with the suffix: "x-maas" is refused, "acme/x-maas" and "meta/x"
// pass, and "publishers/meta/x-maas" is refused before its ending is looked at.
bool is_maas_name(std::string_view name) {
  if (name.find('/') == std::string_view::npos || name.starts_with("publishers/")) return false;
  if (name.ends_with("-maas")) return true;
  for (std::string_view publisher : {"meta/", "mistralai/", "ai21/", "qwen/"}) {
    if (name.starts_with(publisher)) return true;
  }
  return false;
}

class FamilyGrammar final : public ModelGrammar {
 public:
  explicit FamilyGrammar(const Family& family) : family_(family) {}

  // The two refusals differ: a badly shaped name is a violation built from the name, while a
  // well-shaped name outside the family reports the family's name instead.
  Result<ResolvedModel, ModelGrammarError> validate(std::string_view name) const override {
    const bool shaped = family_.check == Check::CallerModel ? check_caller_model(name).has_value()
                                                             : patterns::caller_model(name);
    if (!shaped) return unexpected(ModelGrammarError::violation(name));
    std::optional<std::string> sent = resolve(name);
    if (!sent) return unexpected(ModelGrammarError::not_in_grammar(family_.name));
    ResolvedModel resolved;
    resolved.model_id = std::move(*sent);
    // Tested on the resolved id, so an alias that maps to such an id would get the floor too. A
    // match anywhere counts, which covers regional forms such as "us.anthropic.claude-opus-4-8".
    if (family_.opus_floor && resolved.model_id.find("claude-opus-4-8") != std::string::npos) {
      resolved.temperature_floor = 0.0;
    }
    // Families without this flag leave both fields at their defaults. The two flags are read
    // separately: a reasoning name outside the o-series would get mode 0 and still set
    // max_completion_tokens.
    if (family_.classify_reasoning) {
      const openai::ReasoningModelFlags flags = openai::classify_reasoning_model(name);
      resolved.reasoning_mode = flags.o_series ? 1 : 0;
      resolved.max_completion_tokens = flags.reasoning;
    }
    return resolved;
  }
  std::string_view name() const override { return family_.name; }
  bool is_endpoint_bound() const override { return family_.endpoint_bound; }

 private:
  // Aliases must come first, because an alias can also satisfy the accept rule: "gemini-1.5-flash"
  // starts with "gemini-" and would otherwise be sent without its "-002".
  std::optional<std::string> resolve(std::string_view name) const {
    for (const Alias& alias : family_.aliases) {
      if (alias.name == name) return std::string(alias.model);
    }
    switch (family_.accept) {
      case Accept::Any: return std::string(name);
      case Accept::Maas: return is_maas_name(name) ? std::optional<std::string>(name) : std::nullopt;
      case Accept::Prefixes: break;
    }
    // Reached for Accept::Prefixes alone. The name goes out unchanged, and an empty prefix list
    // would refuse everything but the aliases.
    for (std::string_view prefix : family_.prefixes) {
      if (name.starts_with(prefix)) return std::string(name);
    }
    return std::nullopt;
  }

  const Family& family_;
};

// A bare Claude name works on Bedrock only when listed here: "claude-opus-4-8" is no alias and has
// no "anthropic." start, so it is refused, while "anthropic.claude-opus-4-8" passes.
constexpr Alias kBedrockClaudeAliases[] = {
    {"claude-sonnet-4-6", "anthropic.claude-sonnet-4-6-v1:0"},
    {"claude-haiku-4-5", "anthropic.claude-haiku-4-5-v1:0"},
    {"claude-opus-4-5", "anthropic.claude-opus-4-5-v1:0"},
};
constexpr std::string_view kBedrockClaudePrefixes[] = {"anthropic.", "us.anthropic.", "eu.anthropic.",
                                                       "ap.anthropic.", "global.anthropic."};
// An already versioned name such as "gemini-2.0-flash-001" is no alias and passes through the
// "gemini-" prefix unchanged.
constexpr Alias kGeminiAliases[] = {
    {"gemini-1.5-flash", "gemini-1.5-flash-002"},
    {"gemini-2.0-flash", "gemini-2.0-flash-001"},
    {"gemini-1.5-pro", "gemini-1.5-pro-002"},
    {"gemini-2.0-pro", "gemini-2.0-pro-001"},
};
constexpr std::string_view kGeminiPrefixes[] = {"gemini-", "publishers/google/models/"};
constexpr std::string_view kVertexClaudePrefixes[] = {"claude-", "publishers/anthropic/models/"};
constexpr Alias kLlamaAliases[] = {
    {"llama-3-8b", "meta.llama3-8b-instruct-v1:0"},       {"llama-3-70b", "meta.llama3-70b-instruct-v1:0"},
    {"llama-3-1-8b", "meta.llama3-1-8b-instruct-v1:0"},   {"llama-3-1-70b", "meta.llama3-1-70b-instruct-v1:0"},
    {"llama-3-2-11b", "meta.llama3-2-11b-instruct-v1:0"}, {"llama-3-2-90b", "meta.llama3-2-90b-instruct-v1:0"},
};
constexpr std::string_view kLlamaPrefixes[] = {"meta.", "us.meta.", "eu.meta.", "ap.meta."};
constexpr Alias kTitanAliases[] = {
    {"titan-text-lite", "amazon.titan-text-lite-v1"},
    {"titan-embed-text", "amazon.titan-embed-text-v2:0"},
    {"titan-text-express", "amazon.titan-text-express-v1"},
    {"titan-text-premier", "amazon.titan-text-premier-v1:0"},
};
// With no dot or hyphen at the end, this accepts whatever continues "amazon.titan", text and
// embedding ids alike.
constexpr std::string_view kTitanPrefixes[] = {"amazon.titan"};
// Whole-name matching keeps "mistral-large" and "mistral-large-2407" apart, so the order of the
// entries does not matter.
constexpr Alias kMistralAliases[] = {
    {"mistral-7b", "mistral.mistral-7b-instruct-v0:2"},
    {"mixtral-8x7b", "mistral.mixtral-8x7b-instruct-v0:1"},
    {"mistral-large", "mistral.mistral-large-2402-v1:0"},
    {"mistral-large-2407", "mistral.mistral-large-2407-v1:0"},
};
constexpr std::string_view kMistralPrefixes[] = {"mistral.", "us.mistral.", "eu.mistral.", "ap.mistral."};
constexpr Alias kCohereAliases[] = {
    {"command-r", "cohere.command-r-v1:0"},
    {"command-r-plus", "cohere.command-r-plus-v1:0"},
    {"command-text", "cohere.command-text-v14"},
    {"command-light", "cohere.command-light-text-v14"},
    {"embed-english", "cohere.embed-english-v3"},
    {"embed-multilingual", "cohere.embed-multilingual-v3"},
};
constexpr std::string_view kCoherePrefixes[] = {"cohere."};

// The flags after the two empty lists are opus_floor false and classify_reasoning true.
// Accept::Any sends the name unchanged, so the name classified is also the name sent.
const Family kAzure{"azure_openai", Check::PatternOnly, Accept::Any, {}, {}, false, true};
const Family kVertexClaude{"vertex_claude", Check::CallerModel, Accept::Prefixes, {}, kVertexClaudePrefixes, true};
const Family kVertexGemini{"vertex_gemini", Check::CallerModel, Accept::Prefixes, kGeminiAliases, kGeminiPrefixes};
const Family kVertexMaas{"vertex_maas", Check::PatternOnly, Accept::Maas, {}, {}};
// The third flag is endpoint_bound, which is_endpoint_bound() reports; the other rows leave it
// false.
const Family kVertexEndpoint{"vertex_endpoint", Check::PatternOnly, Accept::Any, {}, {}, false, false, true};
const Family kBedrockClaude{"bedrock_claude", Check::CallerModel, Accept::Prefixes, kBedrockClaudeAliases,
                            kBedrockClaudePrefixes, true};
const Family kBedrockLlama{"bedrock_llama", Check::CallerModel, Accept::Prefixes, kLlamaAliases, kLlamaPrefixes};
const Family kBedrockTitan{"bedrock_titan", Check::CallerModel, Accept::Prefixes, kTitanAliases, kTitanPrefixes};
const Family kBedrockMistral{"bedrock_mistral", Check::CallerModel, Accept::Prefixes, kMistralAliases,
                             kMistralPrefixes};
const Family kBedrockCohere{"bedrock_cohere", Check::CallerModel, Accept::Prefixes, kCohereAliases, kCoherePrefixes};

// Pass only the namespace-scope rows: a temporary Family would leave the grammar with a dangling
// reference.
std::shared_ptr<const ModelGrammar> shared(const Family& family) {
  return std::make_shared<const FamilyGrammar>(family);
}

}  // namespace

// The static local is initialised once even when several threads make the first call, and later
// calls only copy the pointer. The functions below work the same way.
std::shared_ptr<const ModelGrammar> azure_openai() {
  static const auto grammar = shared(kAzure);
  return grammar;
}
std::shared_ptr<const ModelGrammar> vertex_claude() {
  static const auto grammar = shared(kVertexClaude);
  return grammar;
}
std::shared_ptr<const ModelGrammar> vertex_gemini() {
  static const auto grammar = shared(kVertexGemini);
  return grammar;
}
std::shared_ptr<const ModelGrammar> vertex_maas() {
  static const auto grammar = shared(kVertexMaas);
  return grammar;
}
std::shared_ptr<const ModelGrammar> vertex_endpoint() {
  static const auto grammar = shared(kVertexEndpoint);
  return grammar;
}
std::shared_ptr<const ModelGrammar> bedrock_claude() {
  static const auto grammar = shared(kBedrockClaude);
  return grammar;
}
std::shared_ptr<const ModelGrammar> bedrock_llama() {
  static const auto grammar = shared(kBedrockLlama);
  return grammar;
}
std::shared_ptr<const ModelGrammar> bedrock_titan() {
  static const auto grammar = shared(kBedrockTitan);
  return grammar;
}
std::shared_ptr<const ModelGrammar> bedrock_mistral() {
  static const auto grammar = shared(kBedrockMistral);
  return grammar;
}
std::shared_ptr<const ModelGrammar> bedrock_cohere() {
  static const auto grammar = shared(kBedrockCohere);
  return grammar;
}

}  // namespace verided::pellix::llm::grammar
