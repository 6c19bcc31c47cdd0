/*
 * Decides how one call is sent. route_request asks the client's egress gate first, then
 * route_deployment; a claimed model goes through deployment_road, which checks content and options
 * and builds the full URL, and any other goes through provider_road, which settles provider, key
 * and base URL in turn. A refusal ends the routing at once as an LlmClientError, so later steps
 * work on input that passed the earlier ones. http_for_route then picks the HTTP client from the
 * finished Route. A DeploymentRoute points into the client's deployments, so the client must
 * outlive it.
 */
#include "pellix/llm/routing.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "llm/codec_table.hpp"
#include "netguard/url_guard.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::llm {
namespace {

namespace diag = observability;

constexpr std::string_view kRoutingTarget = "verided_pellix::llm::client";

// Prefixes must be written in lower case: provider_from_model lowers the model name and then
// compares bytes, so a capital here would never match.
struct PrefixRule {
  std::string_view prefix;
  LlmProvider provider;
};

// Checked in order after the "gpt-" rule and the three-byte minimum.
constexpr std::array<PrefixRule, 18> kPrefixRules = {{
    {"o1-", LlmProvider::OpenAI},      {"o3-", LlmProvider::OpenAI},       {"o4-", LlmProvider::OpenAI},
    {"claude-", LlmProvider::Anthropic}, {"gemini-", LlmProvider::Google}, {"mistral-", LlmProvider::Mistral},
    {"mixtral-", LlmProvider::Mistral}, {"command-", LlmProvider::Cohere},  {"deepseek-", LlmProvider::DeepSeek},
    {"ai/", LlmProvider::Docker},       {"hf/", LlmProvider::HuggingFace},  {"llama", LlmProvider::Ollama},
    {"qwen", LlmProvider::Ollama},      {"phi-", LlmProvider::Ollama},      {"codellama", LlmProvider::Ollama},
    {"gemma", LlmProvider::Ollama},     {"pplx-", LlmProvider::Perplexity}, {"sonar-", LlmProvider::Perplexity},
}};

// The key names what was chosen: "provider" on the provider roads, "preset" on the deployment
// road. The route text says how the choice was made.
void emit_routing(const LlmRequest& request, std::string_view key, std::string value, std::string_view route) {
  diag::emit(diag::Level::Debug, kRoutingTarget, "pellix.chat.routing",
             {{"model", request.model}, {std::string(key), std::move(value)}, {"route", std::string(route)}});
}

// One pass looks at deployments of one kind only, endpoint-bound or not, and returns the first in
// client order that claims the model. Direct deployments are skipped because the provider road
// serves them. A non-null result has a grammar, which deployment_road relies on.
const LlmDeployment* first_claiming(const LlmClient& client, std::string_view model, bool endpoint_bound) {
  for (const LlmDeployment& deployment : client.deployments()) {
    if (is_direct(deployment) || !deployment.grammar) continue;
    if (deployment.grammar->is_endpoint_bound() != endpoint_bound) continue;
    if (claims_model(deployment, model)) return &deployment;
  }
  return nullptr;
}

// Runs after the choice is made and does not change it; the event tells an operator that a direct
// deployment's grammar also accepts the model. Returning at the first match keeps it to one event
// per call.
void warn_if_direct_shadowed(const LlmClient& client, const LlmRequest& request, const LlmDeployment& chosen) {
  for (const LlmDeployment& deployment : client.deployments()) {
    if (!is_direct(deployment) || !deployment.grammar || !deployment.grammar->resolve_model(request.model)) continue;
    diag::emit(diag::Level::Warn, kRoutingTarget, "llm_client.routing.direct_shadowed_by_non_direct_grammar",
               {{"model", request.model}, {"selected_preset", std::string(chosen.preset_name)}});
    return;
  }
}

bool carries_audio(const LlmRequest& request) {
  for (const ConversationTurn& turn : request.messages) {
    // A turn without content_parts has no part to inspect, and the optional must be tested before
    // it is dereferenced.
    if (!turn.content_parts) continue;
    for (const ContentPart& part : *turn.content_parts) {
      if (std::holds_alternative<ContentPart::Audio>(part.kind)) return true;
    }
  }
  return false;
}

Result<Route, LlmClientError> deployment_road(const LlmDeployment& deployment, const LlmRequest& request,
                                              bool streaming) {
  // A wire with no form for audio would send the turn without it, as if it had none.
  if (carries_audio(request) && !::verided::llm::codec(deployment.wire_protocol).takes_audio) {
    return std::unexpected(LlmClientError::unsupported_content(std::string(deployment.preset_name), "audio"));
  }
  // Like the audio check, this comes before the grammar, so an unsendable option is reported even
  // if the model would fail to resolve.
  if (auto option = ::verided::llm::unsent_option(deployment.wire_protocol, request)) {
    return std::unexpected(LlmClientError::unsupported_option(std::string(deployment.preset_name), std::move(*option)));
  }
  // claims_model kept only whether the grammar accepts the name, so it is resolved again here for
  // the ResolvedModel that the path and the route need.
  auto resolved = deployment.grammar->resolve_model(request.model);
  if (!resolved) {
    return std::unexpected(LlmClientError::unsupported_provider(fmt::format("{}: {}", request.model, resolved.error())));
  }
  const RouteFamily route = deployment.route_family();
  // The path takes the resolved model_id, not the name the caller wrote. It must be built before
  // resolved is moved into the route below.
  auto path = request_path(deployment.endpoint.url, route, deployment.wire_protocol, resolved->model_id, streaming);
  if (!path) return std::unexpected(LlmClientError::model_id_rejected(std::move(path.error())));
  return DeploymentRoute{&deployment, std::move(*resolved), route, append_api_version(std::move(*path), deployment)};
}

// A key is put into a header value (or the query) on every attempt; one that cannot stand
// there is refused now, by its length, instead of failing every attempt at send time.
Result<void, LlmClientError> check_client_key(std::string_view key, ProviderFamily family) {
  if (is_printable_key(key)) return {};
  const std::string_view kind = family == ProviderFamily::Anthropic ? "anthropic_api_key"
                                : family == ProviderFamily::Google  ? "api_key_x_goog_api_key"
                                                                    : "api_key_bearer";
  // The error carries the kind of key and its length, never the text, so the credential does not
  // leak into messages. A 40-byte key with an unprintable byte is reported as size 40.
  return std::unexpected(LlmClientError::auth(CredentialError::invalid_api_key(std::string(kind), key.size())));
}

// A key in the request replaces the client's altogether: the client is not asked for one, and a
// bad request key is refused rather than falling back.
Result<core::SecretText, LlmClientError> provider_key(const LlmClient& client, const LlmRequest& request,
                                                      LlmProvider provider) {
  if (!request.api_key) {
    auto key = client.api_key_for(provider);
    if (!key) return std::unexpected(std::move(key.error()));
    // A local server may run without a key. This must precede check_client_key, so that an empty
    // key is accepted for local servers without facing the printable test.
    if (key->empty() && is_local_server(provider)) return core::SecretText();
    if (auto checked = check_client_key(*key, family_of(provider)); !checked) return std::unexpected(checked.error());
    return core::SecretText(*key);
  }
  const std::string_view given = *request.api_key;
  // Trimming serves only this test. A key of three spaces is reported as missing, while one with
  // text and a trailing space goes on untrimmed to the printable check. Local servers get no
  // exception here: a blank request key is refused for them too.
  if (core::utf8::trim_white_space(given).empty()) {
    return std::unexpected(LlmClientError::missing_api_key("per-request api_key is empty or whitespace-only"));
  }
  if (!is_printable_key(given)) return std::unexpected(LlmClientError::invalid_request_api_key(given.size()));
  return core::SecretText(given);
}

Result<std::string, LlmClientError> provider_base_url(const LlmClient& client, const LlmRequest& request,
                                                      LlmProvider provider) {
  // check_endpoint is applied here to a URL that came with the request; the client's own base URL
  // is returned as base_url_for gives it.
  if (!request.base_url) return client.base_url_for(provider);
  if (std::optional<std::string> refusal = netguard::url_guard::check_endpoint(*request.base_url)) {
    return std::unexpected(LlmClientError::ssrf_blocked(std::move(*refusal)));
  }
  return *request.base_url;
}

Result<LlmProvider, LlmClientError> choose_provider(const LlmClient& client, const LlmRequest& request,
                                                    RouteMode mode) {
  const bool chat = mode == RouteMode::Chat;
  // An override wins before the model name is looked at, so even a name no prefix rule knows is
  // routed to the forced provider.
  if (const std::optional<LlmProvider> forced = client.provider_override()) {
    if (chat) emit_routing(request, "provider", std::string(to_string(*forced)), "client_provider_override");
    return *forced;
  }
  const std::optional<LlmProvider> detected = provider_from_model(request.model);
  if (!detected) {
    return std::unexpected(chat ? LlmClientError::no_provider_for_model(request.model)
                                : LlmClientError::unsupported_provider(request.model));
  }
  if (chat) emit_routing(request, "provider", std::string(to_string(*detected)), "model_prefix_detected");
  return *detected;
}

// The order of the steps decides which refusal the caller sees: with both a missing key and an
// unsupported option, the key is reported.
Result<Route, LlmClientError> provider_road(const LlmClient& client, const LlmRequest& request, RouteMode mode) {
  auto provider = choose_provider(client, request, mode);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto key = provider_key(client, request, *provider);
  if (!key) return std::unexpected(std::move(key.error()));
  auto base = provider_base_url(client, request, *provider);
  if (!base) return std::unexpected(std::move(base.error()));
  const bool chat = mode == RouteMode::Chat;
  // A stream would drop the audio as silently as a chat would.
  if (*provider == LlmProvider::Anthropic && carries_audio(request)) {
    return std::unexpected(LlmClientError::unsupported_content(std::string(debug_name(LlmProvider::Anthropic)), "audio"));
  }
  // Only chat makes this refusal; a stream forced or detected to this provider passes on to the
  // checks below.
  if (chat && *provider == LlmProvider::HuggingFace) {
    return std::unexpected(LlmClientError::embedding_only_provider());
  }
  const ProviderFamily family = family_of(*provider);
  // An option the wire has no form for would be left out of the body, and the reply would
  // answer a request the caller did not make.
  if (auto option = ::verided::llm::unsent_option(wire_of(family), request)) {
    return std::unexpected(LlmClientError::unsupported_option(std::string(to_string(*provider)), std::move(*option)));
  }
  if (family == ProviderFamily::Google) {
    if (auto checked = validate_model_id(request.model); !checked) {
      return std::unexpected(LlmClientError::model_id_rejected(std::move(checked.error())));
    }
  }
  // The route takes ownership of the key and base URL, so a check that needs either must stand
  // above this line.
  return ProviderRoute{*provider, family, std::move(*key), std::move(*base), client.azure_form()};
}

}  // namespace

ProviderFamily family_of(LlmProvider provider) { return provider_facts(provider).family; }

std::optional<LlmProvider> provider_from_model(std::string_view model) {
  const std::string lower = core::utf8::lower_case(model);
  if (lower.starts_with("gpt-")) return LlmProvider::OpenAI;
  // The shortest prefixes in the table are three bytes long, so a shorter name cannot match. "o1"
  // is turned away here, while "O1-mini" is lowered to "o1-mini" and goes to OpenAI.
  if (lower.size() < 3) return std::nullopt;
  for (const PrefixRule& rule : kPrefixRules) {
    if (lower.starts_with(rule.prefix)) return rule.provider;
  }
  return std::nullopt;
}

// With no allow-list the grammar alone decides. With one, the name must be in it exactly as the
// caller wrote it, since no case is folded here, and the grammar must still resolve it.
bool claims_model(const LlmDeployment& deployment, std::string_view model) {
  if (deployment.model_allowlist && !deployment.model_allowlist->contains(std::string(model))) return false;
  return deployment.grammar && deployment.grammar->resolve_model(model).has_value();
}

bool is_direct(const LlmDeployment& deployment) { return provider_binding(deployment).has_value(); }

const LlmDeployment* route_deployment(const LlmClient& client, const LlmRequest& request) {
  // A direct deployment whose default_model equals the requested name settles the matter: null
  // sends the call down the provider road, even if a non-direct deployment would claim the model.
  for (const LlmDeployment& deployment : client.deployments()) {
    if (is_direct(deployment) && deployment.default_model == request.model) return nullptr;
  }
  // Deployments not bound to an endpoint get the first pass, so one listed last still beats an
  // endpoint-bound one listed first.
  const LlmDeployment* chosen = first_claiming(client, request.model, false);
  if (!chosen) chosen = first_claiming(client, request.model, true);
  if (chosen) warn_if_direct_shadowed(client, request, *chosen);
  return chosen;
}

std::string append_api_version(std::string url, const LlmDeployment& deployment) {
  const bool azure = deployment.preset_name == "azure_openai" || deployment.preset_name == "azure_ai_foundry";
  if (!azure || !deployment.api_version) return url;
  // The version is joined with a plain "?", so the URL passed in must not have a query yet.
  return fmt::format("{}?api-version={}", url, *deployment.api_version);
}

Result<std::string, ModelIdRejection> request_path(const url::Url& endpoint, RouteFamily route, WireProtocol wire,
                                                   std::string_view model_id, bool streaming) {
  // Trailing slashes go first so that the joins below give exactly one: a base ending in "/v1//"
  // is cut to "/v1".
  std::string base = endpoint.href();
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The id is checked only on the shapes that splice it into the path.
  const bool spliced = route.kind == RouteFamily::Kind::VertexPublisher || route.kind == RouteFamily::Kind::Bedrock;
  if (spliced) {
    if (auto checked = validate_model_id(model_id); !checked) return std::unexpected(std::move(checked.error()));
  }
  switch (route.kind) {
    case RouteFamily::Kind::VertexPublisher: {
      const bool google = route.publisher == "google";
      // The verb depends on publisher and mode. For model "m", a Google stream ends in
      // "/m:streamGenerateContent?alt=sse", and another publisher's plain call in "/m:rawPredict".
      const std::string_view verb = google ? (streaming ? "streamGenerateContent?alt=sse" : "generateContent")
                                           : (streaming ? "streamRawPredict" : "rawPredict");
      return fmt::format("{}/{}:{}", base, model_id, verb);
    }
    case RouteFamily::Kind::Bedrock:
      return fmt::format("{}/model/{}/{}", base, model_id, streaming ? "invoke-with-response-stream" : "invoke");
    case RouteFamily::Kind::Plain:
    case RouteFamily::Kind::VertexOpenAi: break;
  }
  // These two shapes leave the model id and the streaming flag out of the path; the wire protocol
  // alone decides what follows the base.
  return ::verided::llm::chat_url(wire, base);
}

Result<Route, LlmClientError> route_request(const LlmClient& client, const LlmRequest& request, RouteMode mode) {
  const bool streaming = mode == RouteMode::Stream;
  if (std::optional<std::string> refusal = client.http().check_egress()) {
    return std::unexpected(LlmClientError::ungoverned_egress(std::move(*refusal)));
  }
  if (const LlmDeployment* deployment = route_deployment(client, request)) {
    if (!streaming) emit_routing(request, "preset", std::string(deployment->preset_name), "client_deployment");
    return deployment_road(*deployment, request, streaming);
  }
  return provider_road(client, request, mode);
}

const GovernedHttpClient& http_for_route(const LlmClient& client, const Route& route) {
  if (const auto* provider = std::get_if<ProviderRoute>(&route)) return client.http_for(provider->provider, provider->base_url);
  const LlmDeployment& deployment = *std::get<DeploymentRoute>(route).deployment;
  const auto binding = provider_binding(deployment);
  // A deployment bound to no provider uses the client's general HTTP client; a bound one gets the
  // client for its provider and endpoint.
  if (!binding) return client.http();
  return client.http_for(binding->provider, deployment.endpoint.url.href());
}

}  // namespace verided::pellix::llm
