// SummarizationNode: condenses a text by asking a model once for a JSON answer, with a
// mode (abstractive, extractive, bullets, headline), a length, an optional language and
// topics to stress; returns the summary with word statistics and any key points.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nodes/ai/ai_node.hpp"
#include "core/result_try.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/builtin_node.hpp"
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

// Asks a model for a summary as JSON and returns it with word counts, a reduction ratio and key
// points. Mode, length, language, topics and temperature are fixed when the node is made; the
// text, the token figure and the model target belong to each execution. In one execution the
// source words are counted, the prompt is put together from the chosen instructions, the shared
// prompt call fetches the answer, and the statistics are worked out from the summary received. The
// word lists in the settings and the two lookup tables depend on each other by position.
constexpr std::string_view kSummarizationTypeName = "SummarizationNode";

// The names here must match the keys written by summarization_outputs_map.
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

// Seven accepted words lead to these four modes through kModeOfWord; a new mode also needs its
// instruction and, if the answer differs, its own format.
enum class SummaryMode { Abstractive, Extractive, Bullets, Headline };
enum class SummaryLength { Short, Medium, Long, MaxTokens };

// Each mode and length is also known by other words; what each word selects, by its position.
constexpr SummaryMode kModeOfWord[] = {SummaryMode::Abstractive, SummaryMode::Extractive, SummaryMode::Bullets,
                                       SummaryMode::Bullets,     SummaryMode::Bullets,    SummaryMode::Headline,
                                       SummaryMode::Headline};
// Entries stand in the order of the words declared for "length" in summarization_settings. The
// word "tokens" is at position 5 and so selects MaxTokens. A word added or moved there needs the
// same change here, or the lookup picks the wrong length or runs past the end.
constexpr SummaryLength kLengthOfWord[] = {SummaryLength::Short,     SummaryLength::Medium,    SummaryLength::Long,
                                           SummaryLength::MaxTokens, SummaryLength::MaxTokens, SummaryLength::MaxTokens};

const workflow::NodeSettings& summarization_settings() {
  using workflow::SettingKind;
  using workflow::SettingRead;
  // Of the entries below, max_tokens alone lacks the Construction mark, so its value is read from
  // each execution's settings.
  static const workflow::NodeSettings declared = cn::declared_prompt_settings(
      "Text to summarize",
      {
          {.key = "max_tokens",
           .kind = SettingKind::Integer,
           .description = "Maximum tokens for the summary (for MaxTokens length mode)"},
          {.key = "mode",
           .kind = SettingKind::Word,
           .read = SettingRead::Construction,
           .description = "How the text is summarized",
           .default_value = Value("abstractive"),
           .words = {"abstractive", "extractive", "bullets", "bullet", "bullet_points", "headline", "title"}},
          {.key = "length",
           .kind = SettingKind::Word,
           .read = SettingRead::Construction,
           .description = "How long the summary is",
           .default_value = Value("medium"),
           .words = {"short", "medium", "long", "max_tokens", "maxtokens", "tokens"}},
          {.key = "language",
           .kind = SettingKind::Text,
           .read = SettingRead::Construction,
           .description = "Language the summary is written in"},
          {.key = "focus_topics",
           .kind = SettingKind::Texts,
           .read = SettingRead::Construction,
           .description = "Topics the summary dwells on"},
      });
  return declared;
}

std::string_view summarization_instruction(SummaryMode mode) {
  switch (mode) {
    case SummaryMode::Abstractive:
      return "Write a concise abstractive summary that captures the key meaning in your own words";
    case SummaryMode::Extractive: return "Extract and combine the most important sentences from the original text";
    case SummaryMode::Bullets:
      return "Summarize the text as a list of concise bullet points capturing the key information";
    case SummaryMode::Headline: return "Generate a single concise headline that captures the main point";
  }
  // Reached only by a value outside the enumerators; the task line would then carry no
  // instruction.
  return {};
}

std::string_view summarization_instruction(SummaryLength length) {
  switch (length) {
    case SummaryLength::Short: return "Keep the summary very brief: 1-2 sentences, approximately 50 words";
    case SummaryLength::Medium: return "Write a moderate summary: 3-5 sentences, approximately 150 words";
    case SummaryLength::Long: return "Write a detailed summary: approximately 300 words";
    // The figure itself is not known here; summarization_messages adds it in a separate line when
    // one was given.
    case SummaryLength::MaxTokens: return "Limit the summary to the specified token budget";
  }
  return {};
}

// The answer format the prompt ends with; it opens with a line feed so an empty line
// separates it from the instructions.
std::string_view summarization_answer_format(SummaryMode mode) {
  switch (mode) {
    // Bullets is the one mode whose format asks for key_points. Inside the raw string \n stays as
    // two characters, so the model is shown a valid JSON escape, while \n in the ordinary literals
    // is a real line break.
    case SummaryMode::Bullets:
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "- Point 1\n- Point 2\n- Point 3", "key_points": ["Point 1", "Point 2", "Point 3"]})"
             "\nDo not include any text outside the JSON object.";
    case SummaryMode::Headline:
      return "\nRespond ONLY with valid JSON in this exact format:\n"
             R"({"summary": "Your headline here"})"
             "\nThe summary should be a single headline, no period at the end."
             "\nDo not include any text outside the JSON object.";
    // Both prose modes leave the switch to share the plain format below.
    case SummaryMode::Abstractive:
    case SummaryMode::Extractive: break;
  }
  return "\nRespond ONLY with valid JSON in this exact format:\n"
         R"({"summary": "Your summary text here."})"
         "\nDo not include any text outside the JSON object.";
}

// What is fixed for the life of a node. The token figure is absent because it can differ from one
// execution to the next.
struct SummarizationSettings {
  cn::PromptSettings call;
  SummaryMode mode = SummaryMode::Abstractive;
  SummaryLength length = SummaryLength::Medium;
  std::optional<std::string> language;
  std::vector<std::string> focus_topics;
};

SummarizationSettings read_summarization_settings(const ValueMap&, const settings::Values& made) {
  // The word lookup yields a position in the declared list, which is used directly as the table
  // index. The values fill the struct by position, so their order must follow its fields.
  return {cn::made_prompt_settings(made), kModeOfWord[made.word("mode")], kLengthOfWord[made.word("length")],
          made.optional_text("language"), made.texts_or_none("focus_topics")};
}

// The system and user messages for one text.
std::vector<ChatMessage> summarization_messages(const SummarizationSettings& s, std::string_view text,
                                                std::optional<std::int64_t> max_tokens) {
  // The role, task and length lines are always present; the optional lines follow, and the answer
  // format stays last.
  std::vector<std::string> fragments{"You are a text summarization system.",
                                     fmt::format("Task: {}", summarization_instruction(s.mode)),
                                     fmt::format("Length: {}", summarization_instruction(s.length))};
  // The figure counts only in the MaxTokens length: "tokens" with 200 adds "Stay within
  // approximately 200 tokens.", while "short" with 200 adds nothing. It is a wish put to the model
  // in words and is not handed to the request as an option.
  if (s.length == SummaryLength::MaxTokens && max_tokens)
    fragments.push_back(fmt::format("Stay within approximately {} tokens.", *max_tokens));
  if (s.language) fragments.push_back(fmt::format("Write the summary in {}.", *s.language));
  // Topics are joined by commas, so pricing and support read as "pricing, support".
  if (!s.focus_topics.empty())
    fragments.push_back(fmt::format("Focus especially on these topics: {}", fmt::join(s.focus_topics, ", ")));
  fragments.emplace_back(summarization_answer_format(s.mode));
  // Both strings enter fmt as arguments, so the braces of the JSON format and any in the text are
  // kept as they are.
  return {{"system", fmt::format("{}", fmt::join(fragments, "\n"))},
          {"user", fmt::format("Summarize the following text:\n\n{}", text)}};
}

ValueMap summarization_outputs_map(const Json& answer, std::int64_t input_words, const cn::PromptTarget& target) {
  // An answer that is not an object is not searched; it gives an empty summary and no key points
  // instead of an error.
  const bool object = answer.is_object();
  const std::string* given = object ? cn::json_text(answer.find("summary")) : nullptr;
  const std::string summary = given != nullptr ? *given : std::string();
  const std::int64_t words = word_count(summary);
  // A 200-word text with a 50-word summary gives 0.25, and a summary longer than its source gives
  // more than 1. The casts keep integer division from turning 0.25 into 0. The zero test is needed
  // because text_input lets through text that has only spaces.
  const double ratio = input_words == 0 ? 0.0 : static_cast<double>(words) / static_cast<double>(input_words);
  // Key points are taken whenever the answer has them, whatever the mode; a missing list becomes
  // an empty array below.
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
      : ClientNode(kSummarizationTypeName, summarization_settings(), summarization_outputs, std::move(settings),
                   std::move(client), std::move(base_urls)) {}

  // Everything that can fail locally, such as empty text or an unresolved model, is settled before
  // the request goes out.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, gated_inputs(s_.call.ungoverned, inputs));
    VERIDED_CO_TRY(text, cn::text_input(*now));
    const std::int64_t input_words = word_count(*text);
    std::optional<std::int64_t> max_tokens;
    // There is no default for max_tokens, so it is read only when present and otherwise stays
    // unset.
    if (now->has("max_tokens")) max_tokens = now->integer("max_tokens");
    auto target = cn::resolve_target(*now, base_urls_);
    if (!target) co_return std::unexpected(std::move(target).error());
    // A copy of the target goes in, since the outputs below still need its model and provider.
    auto asking = cn::ask_for_json(client_, *target, summarization_messages(s_, *text, max_tokens),
                                   s_.call.temperature, "summarization");
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // The word count taken from the source before the call becomes the divisor of the ratio.
    co_return summarization_outputs_map(*answer, input_words, *target);
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> summarization_factory() {
  // Hands over to the overload below with the default provider addresses; that overload lets a
  // caller supply others.
  return summarization_factory(default_provider_base_urls());
}

std::unique_ptr<workflow::NodeFactory> summarization_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kSummarizationTypeName, summarization_settings(), summarization_outputs,
                               std::move(base_urls),
                               cn::make_prompt_node<SummarizationNode, read_summarization_settings>);
}

}  // namespace verided::nodes::ai
