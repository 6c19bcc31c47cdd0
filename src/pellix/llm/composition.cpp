#include "pellix/llm/composition.hpp"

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
std::string provider_url(const ProviderRoute& road, const LlmRequest& request) {
  switch (road.family) {
    case ProviderFamily::Anthropic: return road.base_url + "/messages";
    case ProviderFamily::Google: {
      const auto [name, value] = wire::google::api_key_param(road.key.view());
      return road.base_url + "/models/" + request.model + ":generateContent?" + name + "=" +
             url::percent_encode(value, url::EncodeSet::Component);
    }
    case ProviderFamily::OpenAiCompatible: break;
  }
  return road.base_url + "/chat/completions";
}

http::Headers provider_headers(const ProviderRoute& road) {
  http::Headers headers;
  switch (road.family) {
    case ProviderFamily::Anthropic:
      for (auto& [name, value] : wire::anthropic::auth_headers(road.key.view()))
        headers.add(std::move(name), std::move(value));
      break;
    case ProviderFamily::Google: break;
    case ProviderFamily::OpenAiCompatible:
      if (road.key.view().empty()) {
        // A local server reached without a credential: no header at all, not an empty one.
      } else if (road.azure_form) {
        headers.add("api-key", std::string(road.key.view()));
      } else {
        headers.add("authorization", "Bearer " + std::string(road.key.view()));
      }
      break;
  }
  return headers;
}

ComposedCall compose_provider(const ProviderRoute& road, const LlmRequest& request) {
  std::string url = provider_url(road, request);
  std::string body = core::json::to_text(provider_body(road.family, request));
  return {{std::move(url), std::move(body), provider_headers(road)},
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
