/*
 * Puts an A2A service on the HTTP router: a GET route for its agent card and a POST route for
 * JSON-RPC, both behind one origin and host gate. mount_a2a decides from the configuration whether
 * there is anything to mount and prepares the gate; build_a2a_router then registers the routes.
 * The RPC path is read from the service's own card, so the advertised URL and the mounted route
 * cannot be configured apart.
 */
#include "velder/channels/a2a_channel.hpp"

#include <fmt/format.h>

#include "http/headers.hpp"
#include "observability/diag.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"
#include "velder/channels/agent_card.hpp"
#include "velder/channels/mcp_channel.hpp"
#include "velder/header_text.hpp"

namespace verided::velder::channels {

namespace {

using core::json::Json;
using observability::Level;

constexpr std::string_view kNoJsonRpc =
    "A2A service card advertises no JSONRPC interface, so there is no path to mount its RPC endpoint at";

// Takes the result of a find as it is: a missing or non-string binding counts as no match. Case is
// ignored, so JSONRPC and jsonrpc both match.
bool is_jsonrpc_binding(const Json* binding) {
  return binding != nullptr && binding->is_string() && http::iequals(binding->as_string(), "jsonrpc");
}

// The service's card as the card route reads it, afresh on every request.
class ServiceCardSource final : public AgentCardSource {
 public:
  explicit ServiceCardSource(std::shared_ptr<const a2a::A2AService> service) : service_(std::move(service)) {}
  AgentCardSnapshot card_snapshot() const override {
    // The tag is taken over the very card that is sent; the time is the answer's own.
    Json card = service_->agent_card();
    // Computed before the card is moved into the snapshot.
    std::string etag = a2a::card_etag(card);
    return AgentCardSnapshot{std::move(card), std::move(etag), std::chrono::system_clock::now()};
  }

 private:
  std::shared_ptr<const a2a::A2AService> service_;
};

// Service and request are taken by value, so both live in the coroutine's frame until the reply is
// ready.
async::Task<Response> answer_jsonrpc(std::shared_ptr<const a2a::A2AService> service, Request request) {
  auto handling = service->handle_jsonrpc(a2a_request_meta(request.headers), std::move(request.body));
  mcp::JsonRpcResponse response = co_await std::move(handling);
  co_return jsonrpc_http_response(response);
}

}  // namespace

// The first entry with a JSONRPC binding decides; later ones are not tried, even when its URL is
// missing or unusable. Only the path of that URL is used, so its host and port play no part in the
// mounting.
Result<std::string, VelderError> a2a_rpc_path(const a2a::A2AService& service) {
  // Held in a local because the pointers found below point into it.
  const Json card = service.agent_card();
  const Json* interfaces = card.find("supportedInterfaces");
  if (interfaces == nullptr || !interfaces->is_array()) return std::unexpected(VelderError::config(std::string(kNoJsonRpc)));
  for (const Json& entry : interfaces->as_array()) {
    // Entries that are not objects or have another binding are passed over without an error.
    if (!entry.is_object() || !is_jsonrpc_binding(entry.find("protocolBinding"))) continue;
    const Json* url = entry.find("url");
    if (url == nullptr || !url->is_string()) return std::unexpected(VelderError::config(std::string(kNoJsonRpc)));
    auto parsed = url::Url::parse(url->as_string());
    if (!parsed)
      return std::unexpected(VelderError::config(fmt::format(
          "A2A service card advertises an unparseable interface URL: {}", url::message(parsed.error()))));
    std::string path = parsed->path();
    // An interface URL with the path /a2a mounts at /a2a, while one that names only a host has the
    // path / and is refused.
    if (path.empty() || path == "/")
      return std::unexpected(VelderError::config(fmt::format(
          "A2A service card advertises interface URL '{}', whose path is the site root; mounting the RPC endpoint "
          "there would collide with the application's own root route",
          url->as_string())));
    return path;
  }
  return std::unexpected(VelderError::config(std::string(kNoJsonRpc)));
}

Result<Router, VelderError> build_a2a_router(std::shared_ptr<const a2a::A2AService> service, McpHttpConfig gate) {
  // The service is dereferenced at once, so it must not be null; mount_a2a checks that before it
  // calls.
  auto path = a2a_rpc_path(*service);
  if (!path) return std::unexpected(path.error());
  Router router;
  auto card = router.route(kAgentCardPath, MethodRouter::get(agent_card_route(std::make_shared<ServiceCardSource>(service))));
  if (!card) return std::unexpected(card.error());
  // The lambda is not a coroutine itself: it hands a copy of the service to answer_jsonrpc, whose
  // frame keeps it. The running task therefore does not depend on the lambda's captures staying
  // alive.
  auto rpc = router.route(*path, MethodRouter::post([service](Request r) -> async::Task<Response> {
    return answer_jsonrpc(service, std::move(r));
  }));
  if (!rpc) return std::unexpected(rpc.error());
  // Applied once both routes are registered, so that the card and the RPC endpoint are in place
  // when the gate is added.
  router.layer(origin_host_gate(std::move(gate)));
  return router;
}

// An empty optional is a success with nothing to mount: the channel is disabled, has no service,
// or its policy admits nobody. An error comes only from building the router, for example when the
// card has no usable JSONRPC interface, so a faulty card is reported and not quietly skipped.
Result<std::optional<Router>, VelderError> mount_a2a(const VelderConfig& config,
                                                     std::shared_ptr<const a2a::A2AService> service) {
  const IngressStatus status = config.a2a_ingress_status();
  if (status.kind == IngressStatus::Kind::Disabled) return std::optional<Router>{};
  // Tested before the origin policy, so that an enabled channel without a service leaves only a
  // debug note and not the warning below.
  if (!service) {
    observability::emit(Level::Debug, "verided_velder::velder",
                        "A2A is enabled but no service is installed, so no A2A routes are mounted. Install one with "
                        "Velder.set_a2a_service to serve an agent card and a JSON-RPC endpoint.");
    return std::optional<Router>{};
  }
  if (status.kind == IngressStatus::Kind::AdmitsNothing) {
    observability::emit(
        Level::Warn, "verided_velder::velder",
        "A2A is ENABLED with a service installed, but its Origin policy admits nobody, so its routes are NOT "
        "MOUNTED: /.well-known/agent-card.json does not exist on this router. Pass "
        "VelderConfig(a2a_allow_absent_origin=True) for agent-to-agent callers (which send no Origin header), and/or "
        "VelderConfig(a2a_allowed_origins=[...]) for browser callers; or VelderConfig(enable_a2a=False) if the "
        "channel is not wanted.",
        {{"a2a_ingress", "admits-nothing"}});
    return std::optional<Router>{};
  }
  // Only a warning; the mounting goes on. It has to stand before the service is moved into
  // build_a2a_router.
  if (service->is_open()) {
    observability::emit(Level::Warn, "verided_velder::velder",
                        "A2A service has no authenticator: every caller runs every served method anonymously and all "
                        "callers share its tasks. Keep no private data behind an unauthenticated A2A service.",
                        {{"a2a_auth", "open"}});
  }
  // The gate's type is named for MCP, but it is filled here from the a2a_ settings alone.
  McpHttpConfig gate = McpHttpConfig::make(OriginSet(config.a2a_allowed_origins.begin(), config.a2a_allowed_origins.end()),
                                           OriginSet(config.a2a_allowed_hosts.begin(), config.a2a_allowed_hosts.end()),
                                           config.a2a_allow_absent_origin);
  auto router = build_a2a_router(std::move(service), std::move(gate));
  if (!router) return std::unexpected(router.error());
  // The router is moved into an engaged optional, which is how the caller tells a mounted channel
  // from the empty results above.
  return std::optional<Router>{std::move(*router)};
}

a2a::A2aRequestMeta a2a_request_meta(const Headers& headers) {
  // The values are matched to the fields by position. All four come from the same function, so the
  // compiler would not notice two of them swapped; keep this order in step with the struct.
  return a2a::A2aRequestMeta{header_text(headers, "A2A-Version"), header_text(headers, "A2A-Extensions"),
                             header_text(headers, "content-type"), header_text(headers, "Authorization")};
}

}  // namespace verided::velder::channels
