// The prompt-and-parse call the text-analysis nodes share (classification, sentiment,
// summarisation): one non-streaming chat request whose reply text is expected to hold a
// JSON answer, the cutting of that JSON out of the reply, and the steps every such node
// takes around the call (its making, gate and text input, model and provider resolution,
// parsing the answer). Failures say "classification" whichever node calls. Free functions
// holding no state; safe from any thread, the client may serve several calls at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/http_client.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/types.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::classification_node {

// The request body of the provider's chat family: every message for the OpenAI-compatible
// form, system texts lifted out for the Anthropic and Google forms; temperature 0.0 when
// none is given, null when it is not finite; a token limit only in the Anthropic form.
core::json::Json request_body(LlmProvider provider, std::string_view model, const std::vector<ChatMessage>& messages,
                              std::optional<double> temperature);

// One attempt: sends, reads the whole body, checks the status, parses the body and returns
// the reply text at the provider's path (never empty).
async::Task<Result<std::string, workflow::NodeError>> call_llm(http::HttpClient client, LlmProvider provider,
                                                               std::string api_key, std::string base_url,
                                                               std::string model, std::vector<ChatMessage> messages,
                                                               std::optional<double> temperature);

// The JSON object text of a reply: the trimmed reply when it starts with "{", else the
// inside of a json fence, of any fence, or the span from the first "{" to the last "}".
// Only cut out, never parsed.
Result<std::string, workflow::NodeError> extract_json(std::string_view reply);

// Settings every text-analysis node was made with.
struct PromptSettings {
  std::optional<bool> ungoverned;
  std::optional<double> temperature;
};

// A text-analysis type's declaration: the required `text` input (described as given), the
// type's own settings, then `model`, `temperature` and the frame's settings.
workflow::NodeSettings declared_prompt_settings(std::string text_description, std::vector<workflow::SettingDef> own);

// What every text-analysis node was made with.
PromptSettings made_prompt_settings(const settings::Values& made);

// A text-analysis node of type `NodeT`, built from the settings `Read` takes from what the
// configuration was read as and a credential-guarded client.
template <class NodeT, auto Read>
Result<std::unique_ptr<workflow::Node>, workflow::NodeError> make_prompt_node(const core::ValueMap& config,
                                                                             const settings::Values& made,
                                                                             const ProviderBaseUrls& base_urls) {
  return ai_node::guarded_node<NodeT>(made, Read(config, made), base_urls);
}

// The String elements of a JSON array member, in order; nothing when the member is not an
// array.
std::optional<core::Array> json_string_elements(const core::json::Json* member);

// The `text` input read by the declaration; InvalidInput when empty.
Result<std::string, workflow::NodeError> text_input(const settings::Values& now);

// Where one execution's request goes.
using PromptTarget = ai_node::Target;

// Model (input or DEFAULT_LLM_MODEL), provider, key and base URL.
Result<PromptTarget, workflow::NodeError> resolve_target(const settings::Values& now, const ProviderBaseUrls& urls);

// The call, the extraction and the parse of the answer; a parse failure reads "failed to
// parse {subject} response as JSON: {}. Response: {}" with the start of the whole reply.
async::Task<Result<core::json::Json, workflow::NodeError>> ask_for_json(http::HttpClient client, PromptTarget target,
                                                                        std::vector<ChatMessage> messages,
                                                                        std::optional<double> temperature,
                                                                        std::string subject);

// A JSON member as a float when it is a number.
std::optional<double> json_number(const core::json::Json* member);
// A JSON member's text when it is a string.
const std::string* json_text(const core::json::Json* member);

}  // namespace verided::nodes::ai::classification_node
