// The frame every AI node builds on: the settings every type declares (the build-time
// governance opt-out, the first hop and the time-out) and the gate run at the start of each
// execution, model and provider resolution, API keys and default models
// read from the environment at every execution, base URLs, chat bodies, replies and
// endpoints through the LLM wire, header
// checks, the retry pause, reply status and failure texts, the POST and its reply, the
// node's HTTP client, the base class holding what a node was built with, and the factory.
//
// The free functions read the process environment and the governance posture and change
// nothing, so they are safe from any thread; a ClientNode is immutable once built.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/json/json.hpp"
#include "core/value.hpp"
#include "llm/plain_chat.hpp"
#include "http/http_client.hpp"
#include "nodes/ai/types.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_settings.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::ai::ai_node {

inline constexpr std::string_view kUngovernedKey = "ungoverned";
inline constexpr std::string_view kUngovernedDescription =
    "Build-time-only opt-out from the governance_required posture. Read from the node's config at construction; "
    "a value arriving at runtime (workflow input or upstream output) is IGNORED and cannot disable the gate.";

// A type's declaration: its own settings, then the frame's: `ungoverned` (listed among the
// inputs so that a value reaching it is seen to be ignored: only the configured one opts
// out), `allow_private_targets` and `timeout_ms` with the type's default time-out.
workflow::NodeSettings declared_settings(std::vector<workflow::SettingDef> own,
                                         std::chrono::milliseconds default_timeout);

// The `ungoverned` a node was made with: none when not configured.
std::optional<bool> made_ungoverned(const settings::Values& made);

// The time-out a node was made with.
std::chrono::milliseconds made_timeout(const settings::Values& made);

// Refuses the execution while governance is required, unless the node was built with
// `ungoverned` true. Asks the posture anew at every call.
Result<void, workflow::NodeError> governance_gate(std::string_view type_name, std::optional<bool> ungoverned);

// The `model` the run's settings hold when it is not empty, else the default-model variable.
// The declaration has already refused a `model` of another kind than text.
Result<std::string, workflow::NodeError> resolve_model(const settings::Values& now, std::string_view default_env);

// The provider from the model name's prefix (after full Unicode lower-casing).
Result<LlmProvider, workflow::NodeError> detect_provider(std::string_view model);

// The first of the provider's key variables that is set, valid UTF-8 and not empty.
Result<std::string, workflow::NodeError> resolve_api_key(LlmProvider provider);

// Where one execution's request goes. It holds the key, so it lives only for the length of
// the execution.
struct Target {
  std::string model;
  LlmProvider provider;
  std::string api_key;
  std::string base_url;
};

// The model (resolve_model), its provider, the provider's key and its base URL from the
// table; the first failure ends it.
Result<Target, workflow::NodeError> resolve_target(const settings::Values& now, std::string_view default_env,
                                                   const ProviderBaseUrls& urls);

// The provider's base URL from the given table.
const std::string& provider_base_url(const ProviderBaseUrls& urls, LlmProvider provider);

// "{base}/models/{model}:{method}", the model percent-encoded as one path segment.
std::string google_model_url(std::string_view base_url, std::string_view model, std::string_view method);

// Whether a header value holds no control byte other than horizontal tab.
bool is_valid_header_value(std::string_view value);

// The key checked as the value of `x-goog-api-key`.
Result<std::string, workflow::NodeError> google_key_header(std::string_view key);

// The pause before retry attempt n >= 1: base x 2^(n-1) (saturating), at most a minute,
// then x0.9 on odd and x1.1 on even attempts; never below 1 ms.
std::uint64_t retry_delay_ms(std::uint64_t base, std::uint32_t attempt);

// "503 Service Unavailable"; an unknown code is followed by "<unknown status code>".
std::string status_text(int status);

// At most the first `limit` bytes of the text, cut back to a character boundary.
std::string_view excerpt(std::string_view text, std::size_t limit);

// "{api} returned error status {status text}: {first 500 bytes of the body}".
workflow::NodeError error_status_failure(std::string_view api, int status, std::string_view body);

// "{api} returned invalid JSON: {reader text}", the reader text also as its source.
workflow::NodeError invalid_json_failure(std::string_view api, const std::string& reader_text);

// A POST of `body` to `target` with the headers, then the content type. A target that
// cannot be parsed fails as "{request_failure} invalid URL {target}", credentials masked.
Result<http::Request, workflow::NodeError> post_request(std::string_view target, http::Headers headers,
                                                        std::string_view content_type, std::string body,
                                                        std::string_view request_failure);

// A reply read whole: its status and its body with invalid UTF-8 replaced.
struct ReplyText {
  int status;
  std::string body;
};

// Sends the request and reads the whole reply, whatever its status. A failure to send is
// "{request_failure} {client error}", one to read "{read_failure} {client error}", each
// with the client error's causes as its source.
async::Task<Result<ReplyText, workflow::NodeError>> fetch_reply(http::HttpClient client, http::Request request,
                                                               std::string request_failure,
                                                               std::string read_failure);

// The chat body of the provider's wire in the plain form.
core::json::Json chat_body(LlmProvider provider, std::string_view model, std::span<const ChatMessage> conversation,
                           std::span<const core::json::Json> tools, const llm::PlainOptions& options);

// A successful chat reply read by the provider's wire. A reply of the wrong shape fails as
// "{family} response missing '{member}' array: {reply}", "{family} response has empty
// '{member}' array" or "{family} response choice missing 'message'", family as in
// chat_family_name.
Result<llm::PlainReply, workflow::NodeError> decode_chat_reply(LlmProvider provider, const core::json::Json& reply);

// Whether a decoded chat reply holds an answer, by the endings every road follows: a refusal,
// a filter, a failed generation, an ending word no reader knows, or a tool-call ending that
// holds no call fails as "{family} reply holds no answer: {why}" with the provider's text; a
// length cut is an answer (its word is the reply's finish_reason).
Result<void, workflow::NodeError> judge_chat_answer(LlmProvider provider, const llm::PlainReply& reply);
// A reply read by decode_chat_reply and judged by judge_chat_answer.
Result<llm::PlainReply, workflow::NodeError> decode_chat_answer(LlmProvider provider, const core::json::Json& reply);
// The ending of a reply that the nodes reading only its text (vision, the text-analysis
// nodes) judge before taking the text: judge_chat_answer of the decoded reply; a reply of
// another shape is left to the node's own reading of the text.
Result<void, workflow::NodeError> judge_reply_ending(LlmProvider provider, const core::json::Json& reply);

// The text at the first position of a chat reply of the provider's wire, when there and
// not empty.
const std::string* chat_reply_text(LlmProvider provider, const core::json::Json& reply);

// The POST of a chat request to the provider's endpoint: its wire's URL, credential
// header and fixed headers, the body as JSON. A key that cannot be a header value is
// refused before anything is sent; a URL that cannot be parsed fails as
// "{request_failure} invalid URL {url}", credentials masked.
Result<http::Request, workflow::NodeError> chat_request(LlmProvider provider, std::string_view base_url,
                                                        std::string_view model, std::string_view api_key,
                                                        const core::json::Json& body,
                                                        std::string_view request_failure);

enum class RedirectStrength { CredentialGuarded, Guarded };

// The node's client: the egress guard's redirect policy of the given strength and a total
// time-out of the whole request. A failure is Internal, naming the strength.
Result<http::HttpClient, workflow::NodeError> build_client(std::chrono::milliseconds timeout,
                                                          RedirectStrength strength, bool private_first_hop);

// build_client with the time-out and the first-hop permission of what the node was made with.
Result<http::HttpClient, workflow::NodeError> made_client(const settings::Values& made, RedirectStrength strength);

// A node type's output list, with or without the descriptions.
using PortList = std::vector<workflow::ParamDef> (*)(builtin::Describe describe);

// The base of an AI node holding what it was built with: its declaration, its settings, its
// client and the base-URL table. All fixed at construction and only read afterwards, so one
// node may run on several threads at once.
template <class Settings>
class ClientNode : public builtin::BuiltinNode {
 public:
  ClientNode(std::string_view type_name, const workflow::NodeSettings& declared, PortList outputs, Settings settings,
             http::HttpClient client, ProviderBaseUrls base_urls)
      : BuiltinNode(type_name, workflow::declared_inputs(declared, true), outputs(builtin::Describe::Yes)),
        declared_(&declared),
        s_(std::move(settings)),
        client_(std::move(client)),
        base_urls_(std::move(base_urls)) {}

 protected:
  // The gate, then the settings the inputs carry, read by the declaration: the gate comes
  // before any input is read.
  Result<settings::Values, workflow::NodeError> gated_inputs(std::optional<bool> ungoverned,
                                                             const core::ValueMap& inputs) const {
    if (auto gate = governance_gate(type_name(), ungoverned); !gate) return std::unexpected(std::move(gate).error());
    return settings::read_when_run(*declared_, inputs);
  }

  const workflow::NodeSettings* declared_;
  Settings s_;
  http::HttpClient client_;
  ProviderBaseUrls base_urls_;
};

// A node made from its settings, a client with the time-out and redirect strength (first
// hop as the node was made to permit) and the base-URL table.
template <class NodeT, class Settings>
Result<std::unique_ptr<workflow::Node>, workflow::NodeError> guarded_node(
    const settings::Values& made, Settings settings, const ProviderBaseUrls& base_urls,
    RedirectStrength strength = RedirectStrength::CredentialGuarded) {
  auto client = made_client(made, strength);
  if (!client) return std::unexpected(std::move(client).error());
  return std::make_unique<NodeT>(std::move(settings), std::move(*client), base_urls);
}

// A node whose only setting of its own is the `ungoverned` opt-out it was made with, built
// as guarded_node builds one; of the shape a factory's MakeNode takes.
template <class NodeT, RedirectStrength Strength = RedirectStrength::CredentialGuarded>
Result<std::unique_ptr<workflow::Node>, workflow::NodeError> make_ungoverned_node(const core::ValueMap&,
                                                                                 const settings::Values& made,
                                                                                 const ProviderBaseUrls& base_urls) {
  return guarded_node<NodeT>(made, made_ungoverned(made), base_urls, Strength);
}

// Builds one node of a type from what its configuration was read as (and the configuration,
// for a setting the declaration judges but does not keep: an array), its requests going to
// the table's URLs.
using MakeNode = Result<std::unique_ptr<workflow::Node>, workflow::NodeError> (*)(const core::ValueMap& config,
                                                                                  const settings::Values& made,
                                                                                  const ProviderBaseUrls& base_urls);

// The type's factory: its catalogue entry in the "ai" category with the inputs and `config`
// list of its declaration (registered without descriptions but `ungoverned`'s); every node
// it makes is read from a configuration the declaration takes and built by `make_node` with
// the same table.
std::unique_ptr<workflow::NodeFactory> node_factory(std::string_view type_name, const workflow::NodeSettings& declared,
                                                    PortList outputs, ProviderBaseUrls base_urls, MakeNode make_node);

}  // namespace verided::nodes::ai::ai_node
