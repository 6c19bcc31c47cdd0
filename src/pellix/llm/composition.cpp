#include "pellix/llm/composition.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "core/json/writer.hpp"
#include "llm/anthropic.hpp"
#include "llm/codec_table.hpp"
#include "llm/google.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm {
namespace {

namespace wire = ::verided::llm;

wire::OSeries o_series_of(const ResolvedModel& model) {
  switch (model.reasoning_mode) {
    case 0: return wire::OSeries::No;
    case 1: return wire::OSeries::Yes;
    default: return wire::OSeries::Undecided;
  }
}

wire::Hosting hosting_of(RouteFamily route) {
  if (route.kind == RouteFamily::Kind::Bedrock) return wire::Hosting::Bedrock;
  if (route.kind == RouteFamily::Kind::VertexPublisher) return wire::Hosting::Vertex;
  return wire::Hosting::Direct;
}

// The suffix is appended as it stands: a base ending in "/" keeps its double slash, as the
// caller wrote it. Google takes the key in the query, percent-encoded so that no byte of it
// can add a parameter.
std::string google_url(const ProviderRoute& road, const LlmRequest& request, bool streaming) {
  const auto [name, value] = wire::google::api_key_param(road.key.view());
  return road.base_url + "/models/" + request.model +
         (streaming ? ":streamGenerateContent?alt=sse&" : ":generateContent?") + name + "=" +
         url::percent_encode(value, url::EncodeSet::Component);
}

std::string anthropic_url(const ProviderRoute& road, const LlmRequest&, bool) { return road.base_url + "/messages"; }

std::string openai_url(const ProviderRoute& road, const LlmRequest&, bool) {
  return road.base_url + "/chat/completions";
}

// Ollama's native chat sits at its server root, whichever address of it the caller gave.
std::string ollama_url(const ProviderRoute& road, const LlmRequest&, bool) {
  return wire::chat_url(WireProtocol::OllamaNative, road.base_url);
}

void anthropic_headers(const ProviderRoute& road, http::Headers& headers) {
  for (auto& [name, value] : wire::anthropic::auth_headers(road.key.view()))
    headers.add(std::move(name), std::move(value));
}

void no_headers(const ProviderRoute&, http::Headers&) {}

void openai_headers(const ProviderRoute& road, http::Headers& headers) {
  if (road.key.view().empty()) return;  // a local server reached without a credential: no header at all
  if (road.azure_form) {
    headers.add("api-key", std::string(road.key.view()));
  } else {
    headers.add("authorization", "Bearer " + std::string(road.key.view()));
  }
}

struct FamilyRoad {
  std::string (*url)(const ProviderRoute& road, const LlmRequest& request, bool streaming);
  void (*headers)(const ProviderRoute& road, http::Headers& headers);
  ProviderStreamMark stream_mark;
};

// Indexed by ProviderFamily.
constexpr std::array<FamilyRoad, 4> kFamilyRoads = {{
    {openai_url, openai_headers, ProviderStreamMark::StreamAndUsage},
    {anthropic_url, anthropic_headers, ProviderStreamMark::Stream},
    {google_url, no_headers, ProviderStreamMark::None},
    {ollama_url, openai_headers, ProviderStreamMark::Stream},
}};

const FamilyRoad& family_road(ProviderFamily family) { return kFamilyRoads[static_cast<std::size_t>(family)]; }

ComposedCall compose_provider(const ProviderRoute& road, const LlmRequest& request) {
  ComposedRequest composed = provider_request(road, request, false);
  composed.body = core::json::to_text(provider_body(road.family, request));
  return {std::move(composed),
          ProviderRoad{road.provider, request.request_id ? *request.request_id : core::Uuid::new_v4()},
          DecodeRoad{road.provider, road.family}};
}

ComposedCall compose_deployment(const DeploymentRoute& road, const LlmRequest& request) {
  const LlmDeployment& deployment = *road.deployment;
  http::Headers headers;
  for (const auto& [name, value] : road.model.extra_headers) headers.add(name, value);
  return {{road.url,
           core::json::to_text(chat_body(deployment.wire_protocol, request, road.route, road.model, false)),
           std::move(headers)},
          DeploymentRoad{deployment.preset_name, deployment.auth},
          DecodeRoad{deployment.wire_protocol, ProviderFamily::OpenAiCompatible}};
}

}  // namespace

ComposedRequest provider_request(const ProviderRoute& road, const LlmRequest& request, bool streaming) {
  const FamilyRoad& row = family_road(road.family);
  ComposedRequest composed;
  composed.url = row.url(road, request, streaming);
  row.headers(road, composed.headers);
  return composed;
}

ProviderStreamMark stream_mark(ProviderFamily family) { return family_road(family).stream_mark; }

core::json::Json provider_body(ProviderFamily family, const LlmRequest& request) {
  return wire::codec(wire_of(family)).build_request(request, wire::BodyOptions{});
}

core::json::Json chat_body(WireProtocol wire, const LlmRequest& request, RouteFamily route,
                           const ResolvedModel& model, bool streaming) {
  const wire::BodyOptions options{o_series_of(model), model.max_completion_tokens, hosting_of(route)};
  core::json::Json body = wire::codec(wire).build_request(request, options);
  core::json::JsonObject* object = body.is_object() ? &body.as_object() : nullptr;
  if (!object) return body;
  const bool plain = route.kind == RouteFamily::Kind::Plain || route.kind == RouteFamily::Kind::VertexOpenAi;
  if (streaming && plain && wire != WireProtocol::GoogleGenerateContent) object->insert("stream", true);
  if (model.temperature_floor && request.temperature && *request.temperature <= *model.temperature_floor) {
    object->erase("temperature");
  }
  return body;
}

ComposedCall compose_call(const LlmRequest& request, const Route& route) {
  if (const auto* provider = std::get_if<ProviderRoute>(&route)) return compose_provider(*provider, request);
  return compose_deployment(std::get<DeploymentRoute>(route), request);
}

}  // namespace verided::pellix::llm
