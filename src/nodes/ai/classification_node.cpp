// ClassificationNode: assigns a text to labels from a list by asking a model for a JSON
// answer, zero-shot or with configured examples; the answer is passed through unchecked.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nodes/ai/ai_node.hpp"
#include "core/result_try.hpp"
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

constexpr std::string_view kClassificationTypeName = "ClassificationNode";

// The declaration sits in a function-local static, built on the first call and handed out by
// reference. ClientNode keeps its address for the life of the node, so returning a copy here would
// leave every node with a dangling pointer.
const workflow::NodeSettings& classification_settings() {
  using workflow::SettingKind;
  using workflow::SettingRead;
  // Of these three settings only `labels` may also arrive at run time. `examples` and
  // `multi_label` are fixed when the node is built, so execute takes them from `s_` and not from
  // its inputs.
  static const workflow::NodeSettings declared = cn::declared_prompt_settings(
      "Text to classify",
      {
          {.key = "labels",
           .kind = SettingKind::Texts,
           .read = SettingRead::Both,
           .description = "Labels to classify into; a non-empty list given at run time overrides the configured one"},
          {.key = "examples",
           .kind = SettingKind::Array,
           .read = SettingRead::Construction,
           .description = "Examples shown to the model: objects with a text and its label"},
          {.key = "multi_label",
           .kind = SettingKind::Bool,
           .read = SettingRead::Construction,
           .description = "Whether a text may take several labels",
           .default_value = Value(false)},
      });
  return declared;
}

// These names must match the keys classification_outputs_map fills, since nothing here ties the
// two lists together. Passed as a PortList pointer both to the node and to the factory.
std::vector<workflow::ParamDef> classification_outputs(Describe describe) {
  return builtin::make_params(
      {{"label", K::String, false, std::nullopt, "Best matching label"},
       {"labels", workflow::ParamType::array_of(K::String), false, std::nullopt, "All matching labels (multi-label mode)"},
       {"confidence", K::Float, false, std::nullopt, "Confidence score for the best label (0.0-1.0)"},
       {"scores", K::Object, false, std::nullopt, "Scores per label"},
       {"reasoning", K::String, false, std::nullopt, "Model reasoning for the classification"},
       {"model", K::String, false, std::nullopt, "Model name used"},
       {"provider", K::String, false, std::nullopt, "Provider name used"}},
      describe);
}

struct ClassificationExample {
  std::string text;
  std::string label;
};

// Fixed once the node is built, then only read by execute. `labels` may be empty here, because a
// run can still supply its own list; execute refuses the run only when both are empty.
struct ClassificationSettings {
  cn::PromptSettings call;
  std::vector<std::string> labels;
  std::vector<ClassificationExample> examples;
  bool multi_label = false;
};

// Objects with a String `text` and a String `label`; other elements are skipped.
std::vector<ClassificationExample> classification_read_examples(const ValueMap& config) {
  std::vector<ClassificationExample> examples;
  // Read from the raw configuration because the declaration judges an array setting but does not
  // keep it among the made values. A missing or non-array value gives no examples, not a failure.
  const Value* value = config.find("examples");
  const core::Array* list = value != nullptr ? value->if_array() : nullptr;
  if (list == nullptr) return examples;
  for (const Value& element : *list) {
    // Each lookup yields null when the step before it did, so one test at the end covers every
    // wrong shape. {"text": "great", "label": "pos"} is kept, while {"text": "great"}, or one
    // whose text is 5, is dropped silently.
    const ValueMap* object = element.if_object();
    const Value* text = object != nullptr ? object->find("text") : nullptr;
    const Value* label = object != nullptr ? object->find("label") : nullptr;
    if (text != nullptr && text->is_string() && label != nullptr && label->is_string())
      examples.push_back({text->as_string().str(), label->as_string().str()});
  }
  return examples;
}

// The braces fill ClassificationSettings by position, so this order must follow the order of its
// fields.
ClassificationSettings read_classification_settings(const ValueMap& config, const settings::Values& made) {
  return {cn::made_prompt_settings(made), made.texts_or_none("labels"),
          classification_read_examples(config), made.flag("multi_label")};
}

// `labels` comes separately from `s` because the run's list may have replaced `s.labels`; only the
// examples and the multi-label choice are read from the settings.
std::vector<ChatMessage> classification_messages(const ClassificationSettings& s, const std::vector<std::string>& labels,
                                                 std::string_view text) {
  // The labels "pos" and "neg" appear in the prompt as [pos, neg]. The JSON keys requested here
  // are the ones classification_outputs_map looks up, so a key must be renamed in both places.
  std::vector<std::string> fragments{
      fmt::format("You are a text classification system. Classify the given text into one or more of these labels: "
                  "[{}].",
                  fmt::join(labels, ", ")),
      s.multi_label ? "You may assign multiple labels if appropriate." : "You must assign exactly one label.",
      "Respond ONLY with valid JSON in this exact format:\n"
      R"({"label": "best_label", "labels": ["label1", ...], "confidence": 0.95, "scores": {"label1": 0.95, "label2": 0.05}, "reasoning": "brief explanation"})"
      "\nAll labels in the scores object must be from the provided label list."
      "\nThe confidence field is the score of the best label (0.0 to 1.0)."
      "\nDo not include any text outside the JSON object."};
  // The heading's own leading line break, added to the one from the join, sets the examples apart
  // by a blank line.
  if (!s.examples.empty()) {
    fragments.emplace_back("\nExamples:");
    for (const auto& [example_text, label] : s.examples)
      fragments.push_back(fmt::format("Text: \"{}\"\nLabel: \"{}\"", example_text, label));
  }
  // The joined fragments go in as an argument and not as the format string, so the braces of the
  // JSON sample and of any label or example stay literal.
  return {{"system", fmt::format("{}", fmt::join(fragments, "\n"))},
          {"user", fmt::format("Classify the following text:\n\n{}", text)}};
}

// Fills every output whatever shape the answer has. With the fallback "pos", an answer of [] gives
// label "pos", labels ["pos"], confidence 0.0, no scores and an empty reasoning.
ValueMap classification_outputs_map(const Json& answer, const std::string& fallback_label,
                                    const cn::PromptTarget& target) {
  const bool object = answer.is_object();
  const std::string* label = object ? cn::json_text(answer.find("label")) : nullptr;
  const std::string best = label != nullptr ? *label : fallback_label;
  auto labels = object ? cn::json_string_elements(answer.find("labels")) : std::nullopt;
  ValueMap scores;
  // Score names are not compared with the label list, and an entry json_number reads no number
  // from is kept as 0.0, not dropped.
  if (const Json* given = object ? answer.find("scores") : nullptr; given != nullptr && given->is_object())
    for (const auto& [key, value] : given->as_object()) scores.insert(key, cn::json_number(&value).value_or(0.0));
  const std::string* reasoning = object ? cn::json_text(answer.find("reasoning")) : nullptr;
  return ValueMap{
      {"label", Value::from_str(best)},
      {"labels", labels ? std::move(*labels) : core::Array{Value::from_str(best)}},
      {"confidence", object ? cn::json_number(answer.find("confidence")).value_or(0.0) : 0.0},
      {"scores", std::move(scores)},
      {"reasoning", Value::from_str(reasoning != nullptr ? *reasoning : std::string())},
      {"model", Value::from_str(target.model)},
      {"provider", Value::from_str(display_name(target.provider))},
  };
}

class ClassificationNode final : public ai_node::ClientNode<ClassificationSettings> {
 public:
  ClassificationNode(ClassificationSettings settings, http::HttpClient client, ProviderBaseUrls base_urls)
      : ClientNode(kClassificationTypeName, classification_settings(), classification_outputs, std::move(settings),
                   std::move(client), std::move(base_urls)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    VERIDED_CO_TRY(now, gated_inputs(s_.call.ungoverned, inputs));
    VERIDED_CO_TRY(text, cn::text_input(*now));
    // A non-empty list from the run replaces the configured one whole; the two are never merged.
    // Configured [a, b] with [c] at run time classifies into c alone.
    std::vector<std::string> labels = now->texts_or_none("labels");
    if (labels.empty()) labels = s_.labels;
    // Checked before the target is resolved, so a run without labels fails before any key is read
    // or request made. It also guarantees that `labels.front()` below has an element.
    if (labels.empty())
      co_return std::unexpected(
          NodeError::invalid_input("labels", "at least one classification label", "empty labels list"));
    auto target = cn::resolve_target(*now, base_urls_);
    if (!target) co_return std::unexpected(std::move(target).error());
    // `target` and `labels` stay in the coroutine's frame across the wait, as both are needed
    // again to build the outputs.
    auto asking = cn::ask_for_json(client_, *target, classification_messages(s_, labels, *text), s_.call.temperature,
                                   "classification");
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer).error());
    // The first label of the list in force stands in when the answer carries no label text.
    co_return classification_outputs_map(*answer, labels.front(), *target);
  }
};

}  // namespace

std::unique_ptr<workflow::NodeFactory> classification_factory() {
  return classification_factory(default_provider_base_urls());
}

// The settings reader is a template argument, which leaves make_prompt_node a plain function that
// fits the MakeNode pointer.
std::unique_ptr<workflow::NodeFactory> classification_factory(ProviderBaseUrls base_urls) {
  return ai_node::node_factory(kClassificationTypeName, classification_settings(), classification_outputs,
                               std::move(base_urls),
                               cn::make_prompt_node<ClassificationNode, read_classification_settings>);
}

}  // namespace verided::nodes::ai
