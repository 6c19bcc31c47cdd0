// SentimentNode: asks a model for a text's overall sentiment, score, confidence and
// reasoning, and per configured aspect, as a JSON answer passed through unchecked.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/result_try.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/builtin_node.hpp"

namespace verided::nodes::ai {

namespace {

using builtin::Describe;
using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;
using K = workflow::ParamType::Kind;
namespace cn = classification_node;

// Builds a sentiment prompt, has the shared prompt call fetch a JSON answer, and maps that answer
// onto the node's outputs. Aspects, the reasoning flag and the temperature are fixed when the node
// is made, while the text and the model target are worked out in each execution. Members of the
// answer that are missing or of the wrong kind are replaced by defaults or left out, so an odd
// answer that still parses does not fail the node. Scores are not checked against their stated
// ranges.
constexpr std::string_view kSentimentTypeName = "SentimentNode";

// Built once, on the first call, and returned by reference; the factory and the node constructor
// share the same declaration.
const workflow::NodeSettings& sentiment_settings() {
  using workflow::SettingKind;
  using workflow::SettingRead;
  static const workflow::NodeSettings declared = cn::declared_prompt_settings(
      "Text to analyze for sentiment",
      {
          {.key = "aspects",
           .kind = SettingKind::Texts,
           .read = SettingRead::Construction,
           .description = "Aspects to judge the sentiment of one by one"},
          {.key = "include_reasoning",
           .kind = SettingKind::Bool,
           .read = SettingRead::Construction,
           .description = "Whether the model is asked for its reasoning",
           .default_value = Value(true)},
      });
  return declared;
}

// The names here must match the keys that sentiment_outputs_map fills in.
std::vector<workflow::ParamDef> sentiment_outputs(Describe describe) {
  return builtin::make_params(
      {{"sentiment", K::String, false, std::nullopt, "Overall sentiment: positive, negative, neutral, or mixed"},
       {"score", K::Float, false, std::nullopt, "Sentiment score (0.0=negative, 0.5=neutral, 1.0=positive)"},
       {"confidence", K::Float, false, std::nullopt, "Confidence in the analysis (0.0-1.0)"},
       {"aspects", workflow::ParamType::array_of(K::Object), false, std::nullopt, "Aspect-based sentiment results"},
       {"reasoning", K::String, false, std::nullopt, "Model reasoning for the sentiment assessment"},
       {"model", K::String, false, std::nullopt, "Model name used"},
       {"provider", K::String, false, std::nullopt, "Provider name used"}},
      describe);
}

struct SentimentSettings {
  cn::PromptSettings call;
  std::vector<std::string> aspects;
  bool include_reasoning = true;
};

SentimentSettings read_sentiment_settings(const ValueMap&, const settings::Values& made) {
  // The braces fill SentimentSettings by position, so the order must follow its fields: call,
  // aspects, include_reasoning.
  return {cn::made_prompt_settings(made), made.texts_or_none("aspects"),
          made.flag("include_reasoning")};
}

// Fragments are joined by line feeds, so one that itself opens with a line feed is set off by an
// empty line. The base format comes first, the optional parts next, and the ban on extra text
// last.
std::vector<ChatMessage> sentiment_messages(const SentimentSettings& s, std::string_view text) {
  std::vector<std::string> fragments{
      "You are a sentiment analysis system. Analyze the sentiment of the given text.",
      "Respond ONLY with valid JSON in this exact format:\n"
      R"({"sentiment": "positive|negative|neutral|mixed", "score": 0.85, "confidence": 0.92, "reasoning": "brief explanation"})"
      "\n- sentiment: one of \"positive\", \"negative\", \"neutral\", or \"mixed\""
      "\n- score: float from 0.0 (most negative) to 1.0 (most positive), 0.5 is neutral"
      "\n- confidence: float from 0.0 to 1.0 indicating how confident you are"
      "\n- reasoning: brief explanation of your assessment"};
  // This fragment goes through fmt, so its literal braces are doubled; those in the base format
  // above are not. Aspects price and service appear as [price, service].
  if (!s.aspects.empty())
    fragments.push_back(fmt::format(
        "\nAlso analyze sentiment for these specific aspects: [{}]\n"
        "Add an \"aspects\" array to your response, where each element has:\n"
        R"({{"aspect": "name", "sentiment": "positive|negative|neutral|mixed", "score": 0.7}})",
        fmt::join(s.aspects, ", ")));
  // Turning reasoning off only lets the model leave it out; a reasoning that is sent anyway still
  // reaches the output.
  if (!s.include_reasoning) fragments.emplace_back("\nYou may omit the \"reasoning\" field or set it to an empty string.");
  fragments.emplace_back("\nDo not include any text outside the JSON object.");
  // Prompt and text are passed as arguments, not as format strings, so braces inside them are left
  // alone.
  return {{"system", fmt::format("{}", fmt::join(fragments, "\n"))},
          {"user", fmt::format("Analyze the sentiment of the following text:\n\n{}", text)}};
}

// One aspect result: each of `aspect`, `sentiment` and `score` kept when of its kind.
Value sentiment_aspect(const Json& element) {
  // No defaults are filled in here: {"aspect": "price", "score": "high"} yields a map with only
  // the aspect, and an element with no usable field yields an empty map.
  ValueMap out;
  if (const std::string* aspect = cn::json_text(element.find("aspect"))) out.insert("aspect", Value::from_str(*aspect));
  if (const std::string* word = cn::json_text(element.find("sentiment"))) out.insert("sentiment", Value::from_str(*word));
  if (auto score = cn::json_number(element.find("score"))) out.insert("score", *score);
  return out;
}

ValueMap sentiment_outputs_map(const Json& answer, const cn::PromptTarget& target) {
  // A fenced reply can parse to an array or a plain value; members are then not looked up and the
  // defaults below apply.
  const bool object = answer.is_object();
  const std::string* sentiment = object ? cn::json_text(answer.find("sentiment")) : nullptr;
  const std::string* reasoning = object ? cn::json_text(answer.find("reasoning")) : nullptr;
  core::Array aspects;
  // Entries that are not objects are dropped, so the output can be shorter than the model's list.
  if (const Json* list = object ? answer.find("aspects") : nullptr; list != nullptr && list->is_array())
    for (const Json& element : list->as_array())
      if (element.is_object()) aspects.push_back(sentiment_aspect(element));
  // The fallbacks are neutral with the midpoint score 0.5 and confidence 0.0. For example,
  // {"sentiment": "positive", "score": "0.9"} gives positive, 0.5 and 0.0, because the quoted
  // score is not a number.
  return ValueMap{
      {"sentiment", Value::from_str(sentiment != nullptr ? *sentiment : std::string("neutral"))},
      {"score", object ? cn::json_number(answer.find("score")).value_or(0.5) : 0.5},
      {"confidence", object ? cn::json_number(answer.find("confidence")).value_or(0.0) : 0.0},
      {"aspects", std::move(aspects)},
      {"reasoning", Value::from_str(reasoning != nullptr ? *reasoning : std::string())},
      {"model", Value::from_str(target.model)},
      {"provider", Value::from_str(display_name(target.provider))},
  };
}

class SentimentNode final : public ai_node::ClientNode<SentimentSettings> {
 public:
  SentimentNode(SentimentSettings settings, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kSentimentTypeName, sentiment_settings(), sentiment_outputs, std::move(settings),
                   std::move(client), std::move(base_urls)) {}

  // Input errors and an unresolved target end the run before a request is made.
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, gated_inputs(s_.call.ungoverned, inputs));
    VERIDED_CO_TRY(text, cn::text_input(*now));
    auto target = cn::resolve_target(*now, base_urls_);
    if (!target) co_return std::unexpected(std::move(target).error());
    // The target is passed as a copy because its model and provider are read again for the outputs
    // after the reply arrives.
    auto asking =
        cn::ask_for_json(client_, *target, sentiment_messages(s_, *text), s_.call.temperature, "sentiment");
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    co_return sentiment_outputs_map(*answer, *target);
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> sentiment_factory() { return sentiment_factory(default_provider_base_urls()); }

std::unique_ptr<workflow::NodeFactory> sentiment_factory(ProviderBaseUrls base_urls) {
  // The settings reader is a template argument, which is why it keeps a ValueMap parameter that it
  // does not use.
  return ai_node::node_factory(kSentimentTypeName, sentiment_settings(), sentiment_outputs, std::move(base_urls),
                               cn::make_prompt_node<SentimentNode, read_sentiment_settings>);
}

}  // namespace verided::nodes::ai
