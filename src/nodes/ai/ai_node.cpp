// The AI-node frame: gate, resolution of model, provider and key, URLs, header checks,
// the retry pause and the client.
#include "nodes/ai/ai_node.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"
#include "core/json/writer.hpp"
#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "governance/posture/posture.hpp"
#include "llm/codec_table.hpp"
#include "llm/google.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/status_text.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/text_helpers.hpp"
#include "url/url.hpp"

namespace verided::nodes::ai::ai_node {

namespace {

using workflow::NodeError;

// An environment variable that is set, valid UTF-8 and not empty.
std::optional<std::string> ai_node_env_text(std::string_view name) {
  // A string_view need not end in a zero byte, so the name is copied into a string for getenv. A
  // variable that is set but empty counts as unset, which lets resolve_api_key go on to the next
  // name.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  if (text.empty() || !core::utf8::is_valid(text)) return std::nullopt;
  return std::string(text);
}

struct AiNodeProviderPrefix {
  std::string_view prefix;
  LlmProvider provider;
};

// The prefixes are compared with a lower-cased model name, so a row with a capital letter would
// match nothing. No prefix here begins another, so the order of the rows does not affect the
// result. The refusal in detect_provider spells the same list out by hand and has to change with
// it.
constexpr std::array<AiNodeProviderPrefix, 10> kAiNodePrefixes{{
    {"gpt-", LlmProvider::OpenAI},
    {"o1-", LlmProvider::OpenAI},
    {"o3-", LlmProvider::OpenAI},
    {"o4-", LlmProvider::OpenAI},
    {"claude-", LlmProvider::Anthropic},
    {"gemini-", LlmProvider::Google},
    {"mistral-", LlmProvider::Mistral},
    {"mixtral-", LlmProvider::Mistral},
    {"command-", LlmProvider::Cohere},
    {"deepseek-", LlmProvider::DeepSeek},
}};

// The key variables of each provider, in the order they are tried.
std::span<const std::string_view> ai_node_key_variables(LlmProvider provider) {
  // The arrays are static because the returned span only points at them; plain locals would be
  // gone by the time the caller reads it. Google has two names, and when both are usable
  // GOOGLE_API_KEY wins.
  static constexpr std::string_view kOpenAi[] = {"OPENAI_API_KEY"};
  static constexpr std::string_view kAnthropic[] = {"ANTHROPIC_API_KEY"};
  static constexpr std::string_view kGoogle[] = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
  static constexpr std::string_view kMistral[] = {"MISTRAL_API_KEY"};
  static constexpr std::string_view kCohere[] = {"COHERE_API_KEY"};
  static constexpr std::string_view kDeepSeek[] = {"DEEPSEEK_API_KEY"};
  switch (provider) {
    case LlmProvider::OpenAI: return kOpenAi;
    case LlmProvider::Anthropic: return kAnthropic;
    case LlmProvider::Google: return kGoogle;
    case LlmProvider::Mistral: return kMistral;
    case LlmProvider::Cohere: return kCohere;
    case LlmProvider::DeepSeek: return kDeepSeek;
  }
  return kOpenAi;
}

// "{failure} {client error}", the client error's causes as its source.
NodeError ai_node_client_failure(std::string_view failure, const http::HttpError& error) {
  return NodeError::execution_failed(fmt::format("{} {}", failure, node_egress::client_error_chain_text(error)),
                                     node_egress::client_error_source(error));
}

// Why a credential header cannot be sent; the Google key header names itself.
NodeError ai_node_header_refusal(std::string_view name) {
  // This text equals the one google_key_header gives, so a bad Google key is reported alike on
  // both paths. Neither refusal quotes the value, which is a credential.
  if (name == "x-goog-api-key")
    return NodeError::execution_failed("invalid x-goog-api-key header: failed to parse header value");
  return NodeError::execution_failed("invalid API key header: failed to parse header value");
}

// Only the missing-array text carries the whole reply, so that error can be as long as the reply
// itself. NotServed leaves the switch and shares the last return with any kind not listed.
NodeError ai_node_reply_shape_failure(LlmProvider provider, const llm::PlainReplyError& error,
                                      const core::json::Json& reply) {
  const std::string_view family = chat_family_name(provider);
  switch (error.kind) {
    case llm::PlainReplyError::Kind::MissingArray:
      return NodeError::execution_failed(
          fmt::format("{} response missing '{}' array: {}", family, error.member, reply.dump()));
    case llm::PlainReplyError::Kind::EmptyArray:
      return NodeError::execution_failed(fmt::format("{} response has empty '{}' array", family, error.member));
    case llm::PlainReplyError::Kind::MissingMessage:
      return NodeError::execution_failed(fmt::format("{} response choice missing 'message'", family));
    case llm::PlainReplyError::Kind::UnnamedToolCall:
      return NodeError::execution_failed(
          fmt::format("{} response has a tool call in '{}' that names no tool", family, error.member));
    case llm::PlainReplyError::Kind::NotServed: break;
  }
  return NodeError::execution_failed(fmt::format("{} does not serve chat", family));
}

// The settings every AI node declares after its own.
std::vector<workflow::SettingDef> frame_settings(std::chrono::milliseconds default_timeout) {
  using workflow::SettingKind;
  using workflow::SettingRead;
  return {
      {.key = std::string(kUngovernedKey),
       .kind = SettingKind::Bool,
       .read = SettingRead::Both,
       .description = std::string(kUngovernedDescription)},
      node_egress::allow_private_targets_setting(),
      // A time-out that bounds nothing (zero) is refused; the longest is capped at a century.
      node_egress::timeout_def("timeout_ms", "Longest time a whole request may take, in milliseconds", default_timeout),
  };
}

}  // namespace

// The node's own settings stand first and the shared ones follow. node_factory keeps a reference
// to the declaration it is given, so a caller has to store this result for as long as the factory
// and its use last.
workflow::NodeSettings declared_settings(std::vector<workflow::SettingDef> own,
                                         std::chrono::milliseconds default_timeout) {
  for (workflow::SettingDef& shared : frame_settings(default_timeout)) own.push_back(std::move(shared));
  return workflow::NodeSettings{std::move(own)};
}

// Nothing when the configuration leaves the flag out, which governance_gate treats like false.
std::optional<bool> made_ungoverned(const settings::Values& made) { return made.optional_flag(kUngovernedKey); }

std::chrono::milliseconds made_timeout(const settings::Values& made) {
  return node_egress::timeout_millis(made.count("timeout_ms"));
}

// An explicit true returns before the posture is asked; false and an unset flag both go on to it.
// The refusal builds the setting's name from kUngovernedKey, so the advice stays in step with the
// declared setting.
Result<void, NodeError> governance_gate(std::string_view type_name, std::optional<bool> ungoverned) {
  if (ungoverned == std::optional<bool>(true)) return {};
  if (!governance::posture::is_governance_required()) return {};
  return std::unexpected(NodeError::execution_failed(fmt::format(
      "{}Remedies for the {} node, whose direct model egress this posture gates:\n"
      "(1) make the model call through a governed surface \u2014 a Pellix Agent or LlmClient\n"
      "carrying the (governance, role_address) pair \u2014 instead of the raw AI node; or\n"
      "(2) set \"{}\": true in the node's build-time config to opt this\n"
      "latency/cost-sensitive path out of governance.",
      governance::posture::kRefusalText, type_name, kUngovernedKey)));
}

Result<std::string, NodeError> resolve_model(const settings::Values& now, std::string_view default_env) {
  // An empty `model` text counts as none and falls through to the variable named by `default_env`,
  // the same name the failure text quotes.
  if (auto model = now.optional_text("model"); model && !model->empty()) return std::move(*model);
  if (auto from_env = ai_node_env_text(default_env)) return std::move(*from_env);
  return std::unexpected(NodeError::execution_failed(
      fmt::format("no model specified: provide 'model' input or set {} in .env", default_env)));
}

// Matches the start of the lower-cased name, hyphen included: "GPT-4o" becomes "gpt-4o" and gives
// OpenAI, while "o1" alone matches no row and is refused. The refusal quotes the name as it was
// spelled by the caller.
Result<LlmProvider, NodeError> detect_provider(std::string_view model) {
  const std::string lowered = lower_case(model);
  for (const auto& [prefix, provider] : kAiNodePrefixes)
    if (lowered.starts_with(prefix)) return provider;
  return std::unexpected(NodeError::invalid_input(
      "model",
      "model name with recognized prefix (gpt-, o1-, o3-, o4-, claude-, gemini-, mistral-, mixtral-, command-, "
      "deepseek-)",
      std::string(model)));
}

// The first usable variable wins, so an empty GOOGLE_API_KEY does not hide a filled
// GEMINI_API_KEY. When none is usable the error lists each name tried, for Google "GOOGLE_API_KEY
// or GEMINI_API_KEY".
Result<std::string, NodeError> resolve_api_key(LlmProvider provider) {
  const auto variables = ai_node_key_variables(provider);
  for (std::string_view variable : variables)
    if (auto key = ai_node_env_text(variable)) return std::move(*key);
  return std::unexpected(NodeError::execution_failed(fmt::format(
      "API key not found for provider {}: set {} in .env", display_name(provider), fmt::join(variables, " or "))));
}

// Each step needs the one before: the model picks the provider, and the provider picks the key
// variables and the base URL. The first failure is returned unchanged, so an unrecognized model is
// reported before a missing key.
Result<Target, NodeError> resolve_target(const settings::Values& now, std::string_view default_env,
                                         const ProviderBaseUrls& urls) {
  auto model = resolve_model(now, default_env);
  if (!model) return std::unexpected(std::move(model).error());
  auto provider = detect_provider(*model);
  if (!provider) return std::unexpected(std::move(provider).error());
  auto key = resolve_api_key(*provider);
  if (!key) return std::unexpected(std::move(key).error());
  return Target{std::move(*model), *provider, std::move(*key), provider_base_url(urls, *provider)};
}

// The provider's numeric value is the index, so the URLs must be stored in the order of the
// LlmProvider enumerators. The reference points into `urls` and must not be used after it is gone.
const std::string& provider_base_url(const ProviderBaseUrls& urls, LlmProvider provider) {
  return urls[static_cast<std::size_t>(provider)];
}

std::string google_model_url(std::string_view base_url, std::string_view model, std::string_view method) {
  return llm::google::model_url(base_url, model, method);
}

// Refuses 0x7F and the control bytes below 0x20 except tab (0x09); a carriage return or line feed
// could otherwise end the header line early. Bytes from 0x80 up pass, and so does an empty value.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20; the
    // cast makes it 195.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != 0x09) || byte == 0x7F;
  });
}

Result<std::string, NodeError> google_key_header(std::string_view key) {
  if (!is_valid_header_value(key))
    return std::unexpected(NodeError::execution_failed("invalid x-goog-api-key header: failed to parse header value"));
  return std::string(key);
}

// Doubles the base for each attempt after the first, caps the product at 60,000 ms, then takes a
// tenth off for odd attempts and adds a tenth for even ones. Attempts count from 1. With base
// 1000, attempt 3 gives 4000 and then 3600, and attempt 4 gives 8000 and then 8800. The nudge
// comes after the cap, so an even attempt can reach 66,000.
std::uint64_t retry_delay_ms(std::uint64_t base, std::uint32_t attempt) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Shifting a 64-bit value by 64 is undefined, so from attempt 65 on the factor is set to the
  // largest value instead.
  const std::uint64_t factor = attempt >= 65 ? kMax : std::uint64_t{1} << (attempt - 1);
  // Dividing first shows whether the product would overflow; without the test it could wrap round
  // to a short delay. The factor is at least 1, so the division is valid.
  const std::uint64_t product = base > kMax / factor ? kMax : base * factor;
  const std::uint64_t capped = std::min<std::uint64_t>(product, 60'000);
  const double nudged = static_cast<double>(capped) * (attempt % 2 == 1 ? 0.9 : 1.1);
  // The floor of 1 ms holds even for a base of 0.
  return std::max<std::uint64_t>(core::saturating_cast<std::uint64_t>(nudged), 1);
}

// Joins code and phrase, as in "404 Not Found"; a code without a phrase gets the placeholder, so
// the text does not end in a bare space.
std::string status_text(int status) {
  const std::string_view phrase = node_egress::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Cuts to at most `limit` bytes without splitting a UTF-8 character. For "aé" (61 C3 A9) and limit
// 2, byte 2 is a continuation byte, so the end moves back to 1 and "a" is left. The result is a
// view into `text` and shares its lifetime.
std::string_view excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back up over continuation bytes so the cut falls before a character's first byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The body is cut to 500 bytes, so a long error page does not fill the node's error message.
NodeError error_status_failure(std::string_view api, int status, std::string_view body) {
  constexpr std::size_t kErrorBodyExcerptBytes = 500;
  return NodeError::execution_failed(fmt::format("{} returned error status {}: {}", api, status_text(status),
                                                 excerpt(body, kErrorBodyExcerptBytes)));
}

// The reader's text goes in twice, in the message and as the error's source, so code that walks
// the causes finds it without taking the message apart.
NodeError invalid_json_failure(std::string_view api, const std::string& reader_text) {
  return NodeError::execution_failed(fmt::format("{} returned invalid JSON: {}", api, reader_text),
                                     std::make_shared<MessageError>(reader_text));
}

// The refusal quotes the target, so the finished message goes through masked_url before it becomes
// an error. The content type is set after the caller's headers are moved in, since that move
// replaces the whole header set.
Result<http::Request, NodeError> post_request(std::string_view target, http::Headers headers,
                                              std::string_view content_type, std::string body,
                                              std::string_view request_failure) {
  auto url = url::Url::parse(target);
  if (!url)
    return std::unexpected(NodeError::execution_failed(
        node_egress::masked_url(fmt::format("{} invalid URL {}", request_failure, target))));
  http::Request request("POST", std::move(*url));
  request.headers = std::move(headers);
  request.headers.set("content-type", std::string(content_type));
  request.body = std::move(body);
  return request;
}

// Opens the request and then reads the whole body, with a separate failure text for each phase.
// The status is returned and not judged, so an error status still arrives as a ReplyText. The
// parameters are held by value because a reference could dangle while the coroutine is suspended.
async::Task<Result<ReplyText, NodeError>> fetch_reply(http::HttpClient client, http::Request request,
                                                     std::string request_failure, std::string read_failure) {
  auto opening = client.open(std::move(request));
  auto stream = co_await std::move(opening);
  if (!stream)
    co_return std::unexpected(ai_node_client_failure(request_failure, stream.error()));
  auto reading = stream->read_to_end();
  auto body = co_await std::move(reading);
  if (!body) co_return std::unexpected(ai_node_client_failure(read_failure, body.error()));
  // Invalid UTF-8 is replaced and not refused, so a damaged reply still reaches the caller as
  // text.
  co_return ReplyText{stream->status(), core::utf8::replace_invalid(*body)};
}

// The wire format belongs to the provider's codec. decode_chat_reply and chat_request pick the
// codec by the same lookup, so body, address and reply follow one format as long as the caller
// passes the same provider to each.
core::json::Json chat_body(LlmProvider provider, std::string_view model, std::span<const ChatMessage> conversation,
                           std::span<const core::json::Json> tools, const llm::PlainOptions& options) {
  return llm::codec(chat_wire(provider)).build_plain_request(model, conversation, tools, options);
}

// Judges the shape alone; a reply that decodes can still hold no answer, which judge_chat_answer
// tests.
Result<llm::PlainReply, NodeError> decode_chat_reply(LlmProvider provider, const core::json::Json& reply) {
  auto decoded = llm::codec(chat_wire(provider)).parse_plain_reply(reply);
  if (!decoded) return std::unexpected(ai_node_reply_shape_failure(provider, decoded.error(), reply));
  return std::move(*decoded);
}

// plain_no_answer returns a reason when there is no answer and nothing when there is one, so an
// empty result means success here.
Result<void, NodeError> judge_chat_answer(LlmProvider provider, const llm::PlainReply& reply) {
  std::optional<std::string> why = llm::plain_no_answer(reply);
  if (!why) return {};
  return std::unexpected(
      NodeError::execution_failed(fmt::format("{} reply holds no answer: {}", chat_family_name(provider), *why)));
}

// Decodes first and judges second, so a malformed reply is reported by its shape and only a
// readable one for lacking an answer.
Result<llm::PlainReply, NodeError> decode_chat_answer(LlmProvider provider, const core::json::Json& reply) {
  auto decoded = decode_chat_reply(provider, reply);
  if (!decoded) return decoded;
  if (auto judged = judge_chat_answer(provider, *decoded); !judged) return std::unexpected(std::move(judged).error());
  return decoded;
}

// Refuses only a reply that decodes and yet holds no answer. One the codec cannot decode passes,
// so a caller that needs the shape judged too has to use decode_chat_reply or decode_chat_answer.
Result<void, NodeError> judge_reply_ending(LlmProvider provider, const core::json::Json& reply) {
  auto decoded = llm::codec(chat_wire(provider)).parse_plain_reply(reply);
  if (!decoded) return {};
  return judge_chat_answer(provider, *decoded);
}

const std::string* chat_reply_text(LlmProvider provider, const core::json::Json& reply) {
  return llm::codec(chat_wire(provider)).plain_first_text(reply);
}

// The codec supplies the address and the credential headers. Each value is checked before it is
// set, and the first bad one ends the call with a refusal that gives no value, so no request is
// built from it.
Result<http::Request, NodeError> chat_request(LlmProvider provider, std::string_view base_url, std::string_view model,
                                              std::string_view api_key, const core::json::Json& body,
                                              std::string_view request_failure) {
  llm::PlainEndpoint endpoint = llm::codec(chat_wire(provider)).plain_endpoint(base_url, model, api_key);
  http::Headers headers;
  for (auto& [name, value] : endpoint.headers) {
    if (!is_valid_header_value(value)) return std::unexpected(ai_node_header_refusal(name));
    headers.set(name, std::move(value));
  }
  return post_request(endpoint.target, std::move(headers), "application/json", core::json::to_text(body),
                      request_failure);
}

// The strength decides two things together, the redirect rule and the failure text, so an error
// shows which kind of client could not be built.
Result<http::HttpClient, NodeError> build_client(std::chrono::milliseconds timeout, RedirectStrength strength,
                                                 bool private_first_hop) {
  const bool credential = strength == RedirectStrength::CredentialGuarded;
  return node_egress::build_client(
      node_egress::client_config(timeout,
                                 credential ? node_egress::Redirects::CredentialGuarded
                                            : node_egress::Redirects::Guarded,
                                 private_first_hop),
      credential ? "failed to build credential-guarded HTTP client" : "failed to build guarded HTTP client");
}

Result<http::HttpClient, NodeError> made_client(const settings::Values& made, RedirectStrength strength) {
  // The permission is judged by the one rule every node that reaches out follows, from the
  // value the node was made with.
  return build_client(made_timeout(made), strength, node_egress::first_hop_permission(made));
}

namespace {

// The registered record lists no description but `ungoverned`'s, which warns that only the
// configured value counts.
workflow::NodeMetadata ai_metadata(std::string_view type_name, const workflow::NodeSettings& declared,
                                   PortList outputs) {
  // The catalogue record starts without inputs and settings::declared brings in the declaration.
  // The loop therefore runs afterwards, when there is an input to find by name.
  auto metadata =
      settings::declared(catalogue::metadata(catalogue::row(type_name, "ai"), {}, outputs(builtin::Describe::No)),
                         declared);
  for (workflow::ParamDef& input : metadata.inputs)
    if (input.name.view() == kUngovernedKey) input.description = std::string(kUngovernedDescription);
  return metadata;
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> node_factory(std::string_view type_name, const workflow::NodeSettings& declared,
                                                    PortList outputs, ProviderBaseUrls base_urls, MakeNode make_node) {
  // The closure owns its copy of the base URLs but holds `declared` by reference and the type name
  // as a view, so both must outlive the factory. The metadata is built once here, while the
  // closure does its work for each node made.
  return std::make_unique<catalogue::Factory>(
      ai_metadata(type_name, declared, outputs),
      [type_name, &declared, urls = std::move(base_urls), make_node](
          core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, NodeError> {
        // A configuration that breaks the declaration returns its error from this line, so
        // make_node runs only with settings that were accepted. It gets the raw configuration as
        // well as the values read from it.
        VERIDED_TRY(made, settings::read_when_made(type_name, declared, config));
        return make_node(config, *made, urls);
      });
}

}  // namespace verided::nodes::ai::ai_node
