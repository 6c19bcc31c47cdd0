// The prompt-and-parse call: request forms, the exchange, reply paths and JSON extraction,
// with the steps the text-analysis nodes share around it.
#include <cmath>

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/utf8.hpp"
#include "nodes/ai/ai_node.hpp"
#include "nodes/ai/classification_node.hpp"
#include "nodes/node_egress.hpp"
#include "redact/url_mask.hpp"

namespace verided::nodes::ai::classification_node {

namespace {

using core::Value;
using core::ValueMap;
using core::json::Json;
using workflow::NodeError;

// Sends a chat prompt to a model and turns the reply into parsed JSON for the text-analysis nodes.
// ask_for_json drives the path: call_llm builds and sends the request, prompt_judge_reply reduces
// the reply to its text, extract_json cuts the JSON out of that text, and the result is parsed. A
// failure at one step ends the call with a NodeError and skips the later steps. The remaining
// functions serve the nodes around that call: they declare and read settings, check the input text
// and pick typed members out of the answer.
constexpr std::size_t kPromptExcerptBytes = 500;
constexpr std::string_view kPromptApi = "classification LLM API";
constexpr std::string_view kPromptDefaultModelEnv = "DEFAULT_LLM_MODEL";
constexpr std::chrono::milliseconds kPromptTimeout{120'000};
constexpr std::string_view kFence = "```";

Result<std::string, NodeError> prompt_failure(std::string message, ErrorSource source = nullptr) {
  return std::unexpected(NodeError::execution_failed(std::move(message), std::move(source)));
}

// What a received reply comes to: the body is judged by its status, then read as JSON.
Result<std::string, NodeError> prompt_judge_reply(LlmProvider provider, int status, const std::string& body) {
  // Status comes before parsing, so a 503 with an HTML page is reported as a 503 and not as
  // invalid JSON.
  if (status < 200 || status > 299) return std::unexpected(ai_node::error_status_failure(kPromptApi, status, body));
  auto parsed = core::json::parse(body);
  if (!parsed) return std::unexpected(ai_node::invalid_json_failure(kPromptApi, parsed.error().to_string()));
  // The reply's ending is judged as on every road: a refused or filtered reply is no answer.
  if (auto judged = ai_node::judge_reply_ending(provider, *parsed); !judged) return std::unexpected(std::move(judged).error());
  const std::string* text = ai_node::chat_reply_text(provider, *parsed);
  if (text == nullptr)
    return prompt_failure(fmt::format("classification LLM returned empty content. Full response: {}",
                                      ai_node::excerpt(body, kPromptExcerptBytes)));
  return *text;
}

// The part of `rest` before its first fence, trimmed; nothing without a fence.
std::optional<std::string> prompt_before_fence(std::string_view rest) {
  const std::size_t close = rest.find(kFence);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(core::utf8::trim_white_space(rest.substr(0, close)));
}

}  // namespace

Json request_body(LlmProvider provider, std::string_view model, const std::vector<ChatMessage>& messages,
                  std::optional<double> temperature) {
  // An unset temperature becomes 0.0 here, which matches the description in
  // declared_prompt_settings.
  const llm::PlainOptions options{temperature.value_or(0.0), std::nullopt};
  return ai_node::chat_body(provider, model, messages, {}, options);
}

// Parameters are taken by value because the coroutine suspends twice and must own what it uses
// after resuming.
async::Task<Result<std::string, NodeError>> call_llm(http::HttpClient client, LlmProvider provider,
                                                     std::string api_key, std::string base_url, std::string model,
                                                     std::vector<ChatMessage> messages,
                                                     std::optional<double> temperature) {
  auto request = ai_node::chat_request(provider, base_url, model, api_key,
                                       request_body(provider, model, messages, temperature),
                                       "classification LLM API request failed:");
  // The request has been built by now and nothing below reads the key; clearing it any earlier
  // would send an empty one.
  api_key.clear();
  if (!request) co_return std::unexpected(std::move(request).error());
  auto opening = client.open(std::move(*request));
  auto stream = co_await std::move(opening);
  if (!stream)
    co_return prompt_failure(redact::url_mask::mask_urls_in_text(fmt::format(
                                 "classification LLM API request failed: {}",
                                 node_egress::client_error_chain_text(stream.error()))),
                             node_egress::client_error_source(stream.error()));
  // The body is read before the status is looked at, so a failed read is reported as such even
  // when the status is an error.
  auto reading = stream->read_to_end();
  auto body = co_await std::move(reading);
  if (!body)
    co_return prompt_failure(redact::url_mask::mask_urls_in_text(fmt::format(
                                 "failed to read classification LLM API response: {}",
                                 node_egress::client_error_chain_text(body.error()))),
                             node_egress::client_error_source(body.error()));
  // Invalid UTF-8 is replaced first, so both the parser and the error excerpts work on well-formed
  // text.
  co_return prompt_judge_reply(provider, stream->status(), core::utf8::replace_invalid(*body));
}

// Tries the strictest shape first: a bare object, a json fence, any fence, then the outermost
// braces. The result is only a candidate, since ask_for_json does the parsing.
Result<std::string, NodeError> extract_json(std::string_view reply) {
  const std::string_view trimmed = core::utf8::trim_white_space(reply);
  if (trimmed.starts_with('{')) return std::string(trimmed);
  // The 7 skips the three backticks and the four letters of the tag. Without a closing fence this
  // falls through to the looser searches.
  if (const std::size_t opener = trimmed.find("```json"); opener != std::string_view::npos)
    if (auto inside = prompt_before_fence(trimmed.substr(opener + 7))) return std::move(*inside);
  // Also catches a tag in another case, such as JSON in capitals, because the whole tag line is
  // dropped.
  if (const std::size_t fence = trimmed.find(kFence); fence != std::string_view::npos) {
    std::string_view rest = trimmed.substr(fence + kFence.size());
    // Whatever follows the fence on its line is a language tag.
    if (const std::size_t line_end = rest.find('\n'); line_end != std::string_view::npos)
      rest = rest.substr(line_end + 1);
    if (auto inside = prompt_before_fence(rest)) return std::move(*inside);
  }
  // For `Sure: {"a":1} ok` the braces sit at 6 and 12, so 12 - 6 + 1 = 7 characters are kept. A
  // closing brace that comes before the first opening one gives no match.
  const std::size_t open = trimmed.find('{');
  const std::size_t close = trimmed.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    return std::string(trimmed.substr(open, close - open + 1));
  return prompt_failure(fmt::format("could not extract JSON from classification response: {}",
                                    ai_node::excerpt(trimmed, kPromptExcerptBytes)));
}

// Puts the node's own settings between the text and the shared model and temperature entries.
// Entries marked Construction are read once when the node is made; the others are read for each
// execution.
workflow::NodeSettings declared_prompt_settings(std::string text_description, std::vector<workflow::SettingDef> own) {
  using workflow::SettingKind;
  std::vector<workflow::SettingDef> entries{
      {.key = "text", .kind = SettingKind::Text, .description = std::move(text_description), .required = true}};
  for (workflow::SettingDef& s : own) entries.push_back(std::move(s));
  entries.push_back({.key = "model",
                     .kind = SettingKind::Text,
                     .description = "Model name (falls back to DEFAULT_LLM_MODEL env var)"});
  entries.push_back({.key = "temperature",
                     .kind = SettingKind::Number,
                     .read = workflow::SettingRead::Construction,
                     .description = "Sampling temperature; 0.0 unless given"});
  return ai_node::declared_settings(std::move(entries), kPromptTimeout);
}

PromptSettings made_prompt_settings(const settings::Values& made) {
  PromptSettings s{ai_node::made_ungoverned(made), std::nullopt};
  // Temperature has no declared default, so presence is tested first and an unset value stays
  // distinct from a given 0.0.
  if (made.has("temperature")) s.temperature = made.number("temperature");
  return s;
}

// Elements that are not strings are skipped: ["a", 3, "b"] gives a and b. An empty array gives an
// empty result, while a missing member or another kind gives nullopt.
std::optional<core::Array> json_string_elements(const Json* member) {
  if (member == nullptr || !member->is_array()) return std::nullopt;
  core::Array out;
  for (const Json& element : member->as_array())
    if (const std::string* text = element.if_string()) out.push_back(Value::from_str(*text));
  return out;
}

Result<std::string, NodeError> text_input(const settings::Values& now) {
  const core::SharedText& text = now.text("text");
  // Only zero-length text is refused by this check; text made of spaces passes.
  if (text.empty()) return std::unexpected(NodeError::invalid_input("text", "non-empty string", "empty string"));
  return text.str();
}

Result<PromptTarget, NodeError> resolve_target(const settings::Values& now, const ProviderBaseUrls& urls) {
  return ai_node::resolve_target(now, kPromptDefaultModelEnv, urls);
}

// The subject names the calling node's task in the parse failure, as in "failed to parse sentiment
// response as JSON".
async::Task<Result<Json, NodeError>> ask_for_json(http::HttpClient client, PromptTarget target,
                                                  std::vector<ChatMessage> messages, std::optional<double> temperature,
                                                  std::string subject) {
  // The key is moved out of this coroutine's own copy of the target, so the caller's target stays
  // whole for its outputs.
  auto calling = call_llm(std::move(client), target.provider, std::move(target.api_key), target.base_url,
                          target.model, std::move(messages), temperature);
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto extracted = extract_json(*reply);
  if (!extracted) co_return std::unexpected(std::move(extracted).error());
  auto parsed = core::json::parse(*extracted);
  // The message quotes the start of the full reply, not the extracted part, so text around the
  // JSON shows up too. The parser's own words also travel as the error source.
  if (!parsed) {
    const std::string reader_text = parsed.error().to_string();
    co_return std::unexpected(NodeError::execution_failed(
        fmt::format("failed to parse {} response as JSON: {}. Response: {}", subject, reader_text,
                    ai_node::excerpt(*reply, kPromptExcerptBytes)),
        std::make_shared<MessageError>(reader_text)));
  }
  co_return std::move(*parsed);
}

// A number written as a string, such as "0.8", is not converted and gives nullopt.
std::optional<double> json_number(const Json* member) {
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->as_number();
}

// The pointer refers into the Json value and must not outlive it.
const std::string* json_text(const Json* member) { return member != nullptr ? member->if_string() : nullptr; }

}  // namespace verided::nodes::ai::classification_node
