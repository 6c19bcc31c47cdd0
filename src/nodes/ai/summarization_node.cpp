// SummarizationNode: condenses a text by asking a model once for a JSON answer, with a
// mode (abstractive, extractive, bullets, headline), a length, an optional language and
// topics to stress; returns the summary with word statistics and any key points.
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nodes/ai/ai_node.hpp"
#include "core/result_try.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/text_helpers.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using K = workflow::ParamType::Kind;
namespace cn = classification_node;

constexpr std::string_view kSummarizationTypeName = "SummarizationNode";

std::vector<workflow::ParamDef> summarization_inputs(Describe describe) {
  return ai_node::with_ungoverned(builtin::make_params(
      {{"text", K::String, true, std::nullopt, "Text to summarize"},
       {"max_tokens", K::Integer, false, std::nullopt, "Maximum tokens for the summary (for MaxTokens length mode)"},
       {"model", K::String, false, std::nullopt, "Model name (falls back to DEFAULT_LLM_MODEL env var)"}},
      describe));
}

std::vector<workflow::ParamDef> summarization_outputs(Describe describe) {
  return builtin::make_params(
      {{"summary", K::String, false, std::nullopt, "The generated summary"},
       {"word_count", K::Integer, false, std::nullopt, "Word count of the summary"},
       {"reduction_ratio", K::Float, false, std::nullopt, "Compression ratio (summary words / original words)"},
       {"key_points", workflow::ParamType::array_of(K::String), false, std::nullopt,
        "Key points extracted (Bullets mode)"},
       {"model", K::String, false, std::nullopt, "Model name used"},
       {"provider", K::String, false, std::nullopt, "Provider name used"}},
      describe);
}

enum class SummaryMode { Abstractive, Extractive, Bullets, Headline };
enum class SummaryLength { Short, Medium, Long, MaxTokens };

// A configuration text (lower-cased) with what it selects.
template <class T>
struct SummarizationName {
  std::string_view text;
  T value;
};

constexpr std::array<SummarizationName<SummaryMode>, 7> kSummaryModeNames{{
    {"abstractive", SummaryMode::Abstractive},
    {"extractive", SummaryMode::Extractive},
    {"bullets", SummaryMode::Bullets},
    {"bullet", SummaryMode::Bullets},
    {"bullet_points", SummaryMode::Bullets},
    {"headline", SummaryMode::Headline},
    {"title", SummaryMode::Headline},
}};

constexpr std::array<SummarizationName<SummaryLength>, 6> kSummaryLengthNames{{
    {"short", SummaryLength::Short},
    {"medium", SummaryLength::Medium},
    {"long", SummaryLength::Long},
    {"max_tokens", SummaryLength::MaxTokens},
    {"maxtokens", SummaryLength::MaxTokens},
    {"tokens", SummaryLength::MaxTokens},
}};

std::string_view summarization_instruction(SummaryMode mode) {
  switch (mode) {
    case SummaryMode::Abstractive:
      return "Write a concise abstractive summary that captures the key meaning in your own words";
    case SummaryMode::Extractive: return "Extract and combine the most important sentences from the original text";
    case SummaryMode::Bullets:
      return "Summarize the text as a list of concise bullet points capturing the key information";
    case SummaryMode::Headline: return "Generate a single concise headline that captures the main point";
  }
  return {};
}

std::string_view summarization_instruction(SummaryLength length) {
  switch (length) {
    case SummaryLength::Short: return "Keep the summary very brief: 1-2 sentences, approximately 50 words";
    case SummaryLength::Medium: return "Write a moderate summary: 3-5 sentences, approximately 150 words";
    case SummaryLength::Long: return "Write a detailed summary: approximately 300 words";
    case SummaryLength::MaxTokens: return "Limit the summary to the specified token budget";
  }
  return {};
}

// The answer format the prompt ends with; it opens with a line feed so an empty line
// separates it from the instructions.
std::string_view summarization_answer_format(SummaryMode mode) {
  switch (mode) {
    case SummaryMode::Bullets:
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "- Point 1\n- Point 2\n- Point 3", "key_points": ["Point 1", "Point 2", "Point 3"]})"
             "\nDo not include any text outside the JSON object.";
    case SummaryMode::Headline:
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "Your headline here"})"
             "\nThe summary should be a single headline, no period at the end."
             "\nDo not include any text outside the JSON object.";
    case SummaryMode::Abstractive:
    case SummaryMode::Extractive: break;
  }
  return "\nRespond ONLY with valid JSON in this exact format:\n"
         R"({"summary": "Your summary text here."})"
         "\nDo not include any text outside the JSON object.";
}

struct SummarizationSettings {
  cn::PromptSettings call;
  SummaryMode mode = SummaryMode::Abstractive;
  SummaryLength length = SummaryLength::Medium;
  std::optional<std::string> language;
  std::vector<std::string> focus_topics;
};

// The key's word read against the table (node_config::optional_word: case and separators
// folded); absent or null gives the default, another kind or word is refused.
template <class T, std::size_t N>
Result<T, NodeError> summarization_read_choice(const ValueMap& config, std::string_view key,
                                               const std::array<SummarizationName<T>, N>& names, T fallback) {
  std::array<std::string_view, N> words{};
  for (std::size_t i = 0; i < N; ++i) words[i] = names[i].text;
  VERIDED_TRY(at, node_config::optional_word(config, key, words));
  if (!*at) return fallback;
  return names[**at].value;
}

Result<SummarizationSettings, NodeError> read_summarization_settings(const ValueMap& config) {
  auto call = cn::read_prompt_settings(config);
  if (!call) return std::unexpected(std::move(call).error());
  auto mode = summarization_read_choice(config, "mode", kSummaryModeNames, SummaryMode::Abstractive);
  if (!mode) return std::unexpected(std::move(mode).error());
  auto length = summarization_read_choice(config, "length", kSummaryLengthNames, SummaryLength::Medium);
  if (!length) return std::unexpected(std::move(length).error());
  VERIDED_TRY(focus_topics, cn::string_elements(config, "focus_topics"));
  SummarizationSettings s{*call, *mode, *length, std::nullopt, std::move(*focus_topics)};
  VERIDED_TRY(language, node_config::optional_text(config, "language"));
  s.language = std::move(*language);
  return s;
}

// The system and user messages for one text.
std::vector<ChatMessage> summarization_messages(const SummarizationSettings& s, std::string_view text,
                                                std::optional<std::int64_t> max_tokens) {
  std::vector<std::string> fragments{"You are a text summarization system.",
                                     fmt::format("Task: {}", summarization_instruction(s.mode)),
                                     fmt::format("Length: {}", summarization_instruction(s.length))};
  if (s.length == SummaryLength::MaxTokens && max_tokens)
    fragments.push_back(fmt::format("Stay within approximately {} tokens.", *max_tokens));
  if (s.language) fragments.push_back(fmt::format("Write the summary in {}.", *s.language));
  if (!s.focus_topics.empty())
    fragments.push_back(fmt::format("Focus especially on these topics: {}", fmt::join(s.focus_topics, ", ")));
  fragments.emplace_back(summarization_answer_format(s.mode));
  return {{"system", fmt::format("{}", fmt::join(fragments, "\n"))},
          {"user", fmt::format("Summarize the following text:\n\n{}", text)}};
}

ValueMap summarization_outputs_map(const Json& answer, std::int64_t input_words, const cn::PromptTarget& target) {
  const bool object = answer.is_object();
  const std::string* given = object ? cn::json_text(answer.find("summary")) : nullptr;
  const std::string summary = given != nullptr ? *given : std::string();
  const std::int64_t words = word_count(summary);
  const double ratio = input_words == 0 ? 0.0 : static_cast<double>(words) / static_cast<double>(input_words);
  auto key_points = object ? cn::json_string_elements(answer.find("key_points")) : std::nullopt;
  return ValueMap{
      {"summary", Value::from_str(summary)},
      {"word_count", words},
      {"reduction_ratio", ratio},
      {"key_points", key_points ? std::move(*key_points) : core::Array{}},
      {"model", Value::from_str(target.model)},
      {"provider", Value::from_str(display_name(target.provider))},
  };
}

class SummarizationNode final : public ai_node::ClientNode<SummarizationSettings> {
 public:
  SummarizationNode(SummarizationSettings settings, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kSummarizationTypeName, summarization_inputs, summarization_outputs, std::move(settings),
                   std::move(client), std::move(base_urls)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    auto text = cn::gated_text_input(kSummarizationTypeName, s_.call, inputs);
    if (!text) co_return std::unexpected(std::move(text).error());
    const std::int64_t input_words = word_count(*text);
    std::optional<std::int64_t> max_tokens;
    if (const Value* m = inputs.find("max_tokens"); m != nullptr && m->is_integer()) max_tokens = m->as_integer();
    auto target = cn::resolve_target(inputs, base_urls_);
    if (!target) co_return std::unexpected(std::move(target).error());
    auto asking = cn::ask_for_json(client_, *target, summarization_messages(s_, *text, max_tokens),
                                   s_.call.temperature, "summarization");
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return summarization_outputs_map(*answer, input_words, *target);
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> summarization_factory() {
  return summarization_factory(default_provider_base_urls());
}

std::unique_ptr<workflow::NodeFactory> summarization_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kSummarizationTypeName, summarization_inputs, summarization_outputs,
                               std::move(base_urls),
                               cn::make_prompt_node<SummarizationNode, read_summarization_settings>);
}

}  // namespace verided::nodes::ai
