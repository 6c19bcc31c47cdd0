/*
 * Builds ready LlmDeployment values for Azure OpenAI, Bedrock and Vertex AI from a few identifiers
 * and a credential. Each preset checks its identifiers before splicing them into a URL, passes
 * that URL through checked_url(), lets assemble() fill the common fields, adds what is particular
 * to the platform, and emits one INFO event. The Vertex presets share vertex_preset(), and the
 * Bedrock ones end in bedrock_sigv4(), whichever credential they carry. The first refusal is
 * returned at once, so a failed build emits no event here.
 */
#include "pellix/llm/deployment/presets.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "pellix/llm/deployment/azure.hpp"
#include "pellix/llm/deployment/bedrock.hpp"
#include "pellix/llm/deployment/endpoint.hpp"
#include "pellix/llm/deployment/model_grammar.hpp"
#include "pellix/llm/deployment/vertex.hpp"

namespace verided::pellix::llm {

namespace {

namespace diag = observability;

constexpr std::string_view kPresetsTarget = "verided_pellix::llm::deployment::presets";
constexpr std::string_view kAzureApiVersion = "2024-10-21";
constexpr std::string_view kAzureOpenAiDomain = "openai.azure.com";

// Wraps a refused identifier; a refused URL takes the other route, through checked_url(), and both
// arrive as PresetError.
unexpected<PresetError> fail(CredentialError error) { return unexpected(PresetError{std::move(error)}); }

// The public endpoint check and the parse, a refusal classified by its reason.
Result<url::Url, PresetError> checked_url(std::string_view text) {
  // The presets check their identifiers themselves, but the finished text still has to pass the
  // general endpoint rules before it becomes a Url.
  auto url = url_guard::checked_endpoint_url(text);
  if (!url) return unexpected(PresetError{url.error()});
  return std::move(*url);
}

// Sets only what every preset has. The region and the API version stay at their defaults, so the
// caller must add them after this returns.
LlmDeployment assemble(url::Url url, std::string_view preset_name, WireProtocol wire,
                       std::shared_ptr<const AuthStrategy> auth, std::shared_ptr<const ModelGrammar> grammar) {
  LlmDeployment d{.endpoint = {std::move(url), nullptr}};
  d.preset_name = preset_name;
  d.auth = std::move(auth);
  d.grammar = std::move(grammar);
  d.wire_protocol = wire;
  return d;
}

// The fixed part of a Vertex preset. Both text fields are views, so they must point at static
// text; the presets below use string literals.
struct VertexKind {
  std::string_view preset_name;
  WireProtocol wire;
  std::shared_ptr<const ModelGrammar> grammar;
  std::string_view event;
};

// Project, location, endpoint id (when there is one), in this order; then the URL on the
// location's host, its region, and the event.
Result<LlmDeployment, PresetError> vertex_preset(const VertexKind& kind, std::string_view project, std::string_view location,
                                          std::optional<std::string_view> endpoint_id,
                                          std::shared_ptr<const AuthStrategy> auth) {
  // Each check must precede the formatting below, since the project and endpoint id go into the
  // path and the location into the host name as they are, without escaping.
  if (auto checked = vertex::check_project(project); !checked) return fail(std::move(checked.error()));
  if (auto checked = vertex::is_known_region(location); !checked) return fail(std::move(checked.error()));
  // Only vertex_endpoint() passes an id; for the other kinds the value is absent and the check is
  // skipped.
  if (endpoint_id) {
    if (auto checked = vertex::check_endpoint_id(*endpoint_id); !checked) return fail(std::move(checked.error()));
  }
  // Requires the region check above, as regional_host() accepts whatever text it gets. For "eu"
  // the path says "locations/eu" while the region recorded further down is "europe-west3".
  const vertex::RegionalHost host = vertex::regional_host(location);
  std::string text = fmt::format("https://{}/v1/projects/{}/locations/{}", host.host, project, host.location);
  // The wire protocol picks the end of the path. The two publisher forms stop after "models/",
  // with no model name in the URL yet.
  switch (kind.wire) {
    case WireProtocol::AnthropicMessages: text += "/publishers/anthropic/models/"; break;
    case WireProtocol::GoogleGenerateContent: text += "/publishers/google/models/"; break;
    // For the OpenAI-style kinds the endpoint id decides: id 123 gives "/endpoints/123", and no id
    // gives the shared "/endpoints/openapi" used for model-as-a-service.
    default: text += endpoint_id ? fmt::format("/endpoints/{}", *endpoint_id) : std::string("/endpoints/openapi");
  }
  auto url = checked_url(text);
  if (!url) return unexpected(std::move(url.error()));
  // Copied before auth is moved into the deployment, since the event below still needs it. The
  // strategy is dereferenced here, so auth must not be null.
  const std::string kind_text(auth->auth_strategy_kind());
  LlmDeployment d = assemble(std::move(*url), kind.preset_name, kind.wire, std::move(auth), kind.grammar);
  // Stores the single region behind a multi-region, whereas the event reports the location the
  // caller gave: for "eu" these are "europe-west3" and "eu".
  d.endpoint.with_region(host.concrete_region);
  diag::emit(diag::Level::Info, kPresetsTarget, kind.event,
             {{"deployment_preset", std::string(kind.preset_name)},
              {"project", std::string(project)},
              {"region", std::string(location)},
              {"auth_strategy_kind", kind_text}});
  return d;
}

}  // namespace

// Matches the whole name, case-sensitively. The preset name in the result is a literal, not a view
// of the argument, so it stays valid after the caller's text is gone. A new family needs an entry
// here and a grammar of its own; Llama and Titan show that two families may share a wire protocol.
std::optional<BedrockFamily> bedrock_family(std::string_view preset_name) {
  if (preset_name == "bedrock_claude") return BedrockFamily{"bedrock_claude", WireProtocol::AnthropicMessages,
                                                            grammar::bedrock_claude()};
  if (preset_name == "bedrock_llama") return BedrockFamily{"bedrock_llama", WireProtocol::OpenAiChat,
                                                           grammar::bedrock_llama()};
  if (preset_name == "bedrock_titan") return BedrockFamily{"bedrock_titan", WireProtocol::OpenAiChat,
                                                           grammar::bedrock_titan()};
  if (preset_name == "bedrock_mistral") return BedrockFamily{"bedrock_mistral", WireProtocol::MistralChat,
                                                             grammar::bedrock_mistral()};
  if (preset_name == "bedrock_cohere") return BedrockFamily{"bedrock_cohere", WireProtocol::CohereGenerate,
                                                            grammar::bedrock_cohere()};
  return std::nullopt;
}

// The region becomes part of what the signer signs for, so a deployment that uses this signer must
// be built with the same region; bedrock_sigv4() does not compare the two.
Result<std::shared_ptr<const AuthStrategy>, CredentialError> bedrock_sigv4_signer(std::string_view region,
                                                                                   AwsCredentials credentials) {
  // Runs before the credentials are handed on, so no signer is ever built for a refused region.
  if (auto checked = bedrock::is_supported_region(region); !checked) return unexpected(std::move(checked.error()));
  return aws_sigv4_auth(region, "bedrock", std::move(credentials));
}

// Only formats. The resource must have passed azure::check_resource() first, as it does in the
// preset below.
std::string azure_openai_host(std::string_view resource) { return fmt::format("{}.{}", resource, kAzureOpenAiDomain); }

// Only formats as well; the region has to be checked against the Bedrock allow-list beforehand.
std::string bedrock_runtime_host(std::string_view region) {
  return fmt::format("bedrock-runtime.{}.amazonaws.com", region);
}

// The deployment id is part of the URL path, so the endpoint is fixed to one Azure deployment,
// whatever model name a request later resolves to.
Result<LlmDeployment, PresetError> LlmDeployment::azure_openai(std::string_view resource, std::string_view deployment,
                                                               std::shared_ptr<const AuthStrategy> auth) {
  if (auto checked = azure::check_resource(resource); !checked) return fail(std::move(checked.error()));
  if (auto checked = azure::check_deployment_id(deployment); !checked) return fail(std::move(checked.error()));
  // Both names are limited to URL-safe characters by the checks above.
  auto url = checked_url(fmt::format("https://{}/openai/deployments/{}/", azure_openai_host(resource), deployment));
  if (!url) return unexpected(std::move(url.error()));
  LlmDeployment d =
      assemble(std::move(*url), "azure_openai", WireProtocol::OpenAiChat, std::move(auth), grammar::azure_openai());
  // Of the presets here only this one sets an API version, and the caller cannot choose it.
  d.api_version = std::string(kAzureApiVersion);
  diag::emit(diag::Level::Info, kPresetsTarget, "llm.deployment.azure_openai.constructed",
             {{"deployment_preset", "azure_openai"},
              {"resource", std::string(resource)},
              {"deployment", std::string(deployment)},
              {"auth_strategy_kind", "azure_entra"}});
  return d;
}

// The bearer-token form: it wraps the token as a BedrockAuth and leaves the region check, URL and
// event to bedrock_sigv4().
Result<LlmDeployment, PresetError> LlmDeployment::bedrock(std::string_view preset_name, WireProtocol wire,
                                                          std::shared_ptr<const ModelGrammar> grammar,
                                                          std::string_view region, core::SecretText bearer_token) {
  return bedrock_sigv4(preset_name, wire, std::move(grammar), region,
                       BedrockAuth{BedrockAuth::BearerToken{std::move(bearer_token)}});
}

// Despite its name this takes either credential. The wire protocol and grammar are used as given;
// the family table is consulted only for the preset name, and an unknown name is kept rather than
// refused.
Result<LlmDeployment, PresetError> LlmDeployment::bedrock_sigv4(std::string_view preset_name, WireProtocol wire,
                                                                std::shared_ptr<const ModelGrammar> grammar,
                                                                std::string_view region, BedrockAuth auth) {
  // Must come before the host is formatted, because the region becomes a label of the host name.
  if (auto checked = bedrock::is_supported_region(region); !checked) return fail(std::move(checked.error()));
  auto url = checked_url(fmt::format("https://{}", bedrock_runtime_host(region)));
  if (!url) return unexpected(std::move(url.error()));
  std::shared_ptr<const AuthStrategy> strategy;
  // A signer is taken over as it is and must not be null, since its kind is read below. The other
  // alternative, a bearer token, is first turned into a strategy.
  if (auto* signer = std::get_if<BedrockAuth::SigV4>(&auth.kind)) {
    strategy = std::move(signer->signer);
  } else {
    strategy = aws_bearer_token_auth(std::get<BedrockAuth::BearerToken>(auth.kind).token.view());
  }
  // Keep the family's own static name where the caller's text is one of them.
  if (std::optional<BedrockFamily> family = bedrock_family(preset_name)) preset_name = family->preset_name;
  // Read before the strategy is moved into the deployment on the next line. Its value tells signed
  // and bearer deployments apart in the event.
  const std::string kind_text(strategy->auth_strategy_kind());
  LlmDeployment d = assemble(std::move(*url), preset_name, wire, std::move(strategy), std::move(grammar));
  // Unlike Vertex, Bedrock has no multi-region step here: the region given is the region stored.
  d.endpoint.with_region(region);
  diag::emit(diag::Level::Info, kPresetsTarget, "llm.deployment.bedrock.constructed",
             {{"deployment_preset", std::string(preset_name)},
              {"region", std::string(region)},
              {"auth_strategy_kind", kind_text}});
  return d;
}

namespace {

// Takes wire protocol and grammar from the family table, so the five wrappers below differ only in
// the name they pass.
Result<LlmDeployment, PresetError> bedrock_family_preset(std::string_view name, std::string_view region,
                                                         core::SecretText token) {
  // Dereferenced without a test, so name must be one that bedrock_family() knows; an unknown name
  // would be undefined behaviour. A wrapper for a new family needs its table entry first.
  const BedrockFamily family = *bedrock_family(name);
  return LlmDeployment::bedrock(family.preset_name, family.wire, family.grammar, region, std::move(token));
}

}  // namespace

// As in the wrappers below, the token is moved all the way down and ends up in the BedrockAuth, so
// the caller's copy is given up even when the region is refused.
Result<LlmDeployment, PresetError> LlmDeployment::bedrock_claude(std::string_view region, core::SecretText token) {
  return bedrock_family_preset("bedrock_claude", region, std::move(token));
}
Result<LlmDeployment, PresetError> LlmDeployment::bedrock_llama_bearer(std::string_view region,
                                                                       core::SecretText token) {
  return bedrock_family_preset("bedrock_llama", region, std::move(token));
}
Result<LlmDeployment, PresetError> LlmDeployment::bedrock_titan_bearer(std::string_view region,
                                                                       core::SecretText token) {
  return bedrock_family_preset("bedrock_titan", region, std::move(token));
}
Result<LlmDeployment, PresetError> LlmDeployment::bedrock_mistral(std::string_view region, core::SecretText token) {
  return bedrock_family_preset("bedrock_mistral", region, std::move(token));
}
Result<LlmDeployment, PresetError> LlmDeployment::bedrock_cohere(std::string_view region, core::SecretText token) {
  return bedrock_family_preset("bedrock_cohere", region, std::move(token));
}

// The Anthropic wire protocol selects the "publishers/anthropic" path in vertex_preset(), so
// protocol and path cannot drift apart.
Result<LlmDeployment, PresetError> LlmDeployment::vertex_claude(std::string_view project, std::string_view location,
                                                                std::shared_ptr<const AuthStrategy> auth) {
  // Static because nothing in it depends on the call; it is built once and keeps the shared
  // grammar alive.
  static const VertexKind kind{"vertex_claude", WireProtocol::AnthropicMessages, grammar::vertex_claude(),
                               "llm.deployment.vertex_claude.constructed"};
  return vertex_preset(kind, project, location, std::nullopt, std::move(auth));
}

Result<LlmDeployment, PresetError> LlmDeployment::vertex_gemini(std::string_view project, std::string_view location,
                                                                std::shared_ptr<const AuthStrategy> auth) {
  static const VertexKind kind{"vertex_gemini", WireProtocol::GoogleGenerateContent, grammar::vertex_gemini(),
                               "llm.deployment.vertex_gemini.constructed"};
  return vertex_preset(kind, project, location, std::nullopt, std::move(auth));
}

// One preset under three names, which share the wire protocol, grammar, URL and event name; only
// the recorded preset name differs.
Result<LlmDeployment, PresetError> LlmDeployment::vertex_maas(std::string_view preset_name, std::string_view project,
                                                              std::string_view location,
                                                              std::shared_ptr<const AuthStrategy> auth) {
  // A local copy rather than a static one, since its preset name varies with the call.
  VertexKind kind{"vertex_maas", WireProtocol::OpenAiChat, grammar::vertex_maas(),
                  "llm.deployment.vertex_maas.constructed"};
  // The literal is assigned, not the caller's view, so the name does not depend on the argument's
  // lifetime. Any name other than these two silently becomes "vertex_maas".
  if (preset_name == "vertex_llama") kind.preset_name = "vertex_llama";
  if (preset_name == "vertex_mistral") kind.preset_name = "vertex_mistral";
  return vertex_preset(kind, project, location, std::nullopt, std::move(auth));
}

// The one Vertex preset with an endpoint id. Passing it on both turns on its check, after project
// and location, and replaces "openapi" in the path.
Result<LlmDeployment, PresetError> LlmDeployment::vertex_endpoint(std::string_view project, std::string_view location,
                                                                  std::string_view endpoint_id,
                                                                  std::shared_ptr<const AuthStrategy> auth) {
  static const VertexKind kind{"vertex_endpoint", WireProtocol::OpenAiChat, grammar::vertex_endpoint(),
                               "llm.deployment.vertex_endpoint.constructed"};
  return vertex_preset(kind, project, location, endpoint_id, std::move(auth));
}

}  // namespace verided::pellix::llm
