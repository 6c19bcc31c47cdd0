// Routing of one chat call: everything decided, and everything refused, before the first
// byte is sent. A call takes the deployment road when one of the client's deployments
// serves the model, otherwise a provider road (the client's override, or the provider
// detected from the model name) with the key and base URL of the request or the client.
//
// Pure decisions over the read-only client and request; any number of calls may route at
// once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/provider_facts.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/deployment.hpp"
#include "pellix/llm/model_grammar.hpp"
#include "pellix/llm/model_id.hpp"

namespace verided::pellix::llm {

class LlmClient;
class GovernedHttpClient;

// The provider a model name belongs to, by its lower-cased prefix; nothing when no rule
// matches (LlmProvider::from_model).
std::optional<LlmProvider> provider_from_model(std::string_view model);

// The allow-list first (an empty one claims nothing), then the grammar.
bool claims_model(const LlmDeployment& deployment, std::string_view model);
// A hosted-provider preset on the plain route: the provider road serves it.
bool is_direct(const LlmDeployment& deployment);
// The deployment that serves the request's model, if any (at most one warning event).
const LlmDeployment* route_deployment(const LlmClient& client, const LlmRequest& request);

// "{url}?api-version={version}" for the two Azure presets with a version; else the URL.
std::string append_api_version(std::string url, const LlmDeployment& deployment);
// The deployment's request path for a resolved model id, streaming or not; the id is
// checked before it is spliced in.
Result<std::string, ModelIdRejection> request_path(const url::Url& endpoint, RouteFamily route, WireProtocol wire,
                                                   std::string_view model_id, bool streaming);

// The family of the provider's row.
ProviderFamily family_of(LlmProvider provider);

struct ProviderRoute {
  LlmProvider provider = LlmProvider::OpenAI;
  ProviderFamily family = ProviderFamily::OpenAiCompatible;
  core::SecretText key;
  std::string base_url;
  bool azure_form = false;  // the client's: the key goes in an "api-key" header
};

struct DeploymentRoute {
  const LlmDeployment* deployment = nullptr;  // one of the client's
  ResolvedModel model;
  RouteFamily route;
  std::string url;  // request path with the API version
};

using Route = std::variant<ProviderRoute, DeploymentRoute>;

// How the streaming entry routes differs from the chat entry: no routing events, an
// undetected provider carries the model alone, and the embedding-only refusal is not made.
// Audio is refused on both wherever the wire has no form for it.
enum class RouteMode : std::uint8_t { Chat, Stream };

// The road of the call, or the first refusal, in the order: governance gate, content the
// wire has no form for, deployment grammar and request path (deployment road) or provider,
// key, base URL, content and road checks (provider roads). Stream mode builds the streaming request path.
Result<Route, LlmClientError> route_request(const LlmClient& client, const LlmRequest& request,
                                            RouteMode mode = RouteMode::Chat);

// The HTTP client a routed call is sent through.
const GovernedHttpClient& http_for_route(const LlmClient& client, const Route& route);

}  // namespace verided::pellix::llm
