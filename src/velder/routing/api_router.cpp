/*
 * Builds the HTTP API's route table and holds the coroutines that answer its requests.
 * build_api_router checks names first, then adds the routes, and a failure at any step discards
 * the half-built router. The factory functions return closures that own shared definitions or a
 * body rendered in advance, so answering a request changes none of them. A handler call passes the
 * guard, then the worker limit, then run_api_handler, which turns JSON into a value map, awaits
 * the handler and writes the result back as JSON. Endpoints take a similar path but merge query
 * and body into one input map and publish events on the bus.
 */
#include "velder/routing/api_router.hpp"

#include <chrono>
#include <unordered_set>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"
#include "observability/runtime_metrics.hpp"
#include "redact/credential_decode.hpp"
#include "url/percent_encoding.hpp"
#include "velder/query_pairs.hpp"
#include "velder/routing/value_bridge.hpp"

namespace verided::velder {

namespace obs = observability;
using core::json::Json;
using core::json::JsonObject;

namespace {

constexpr std::string_view kBufferFailure = "Failed to buffer the request body";
constexpr std::string_view kParseFailure = "Failed to parse the request body as JSON";
// Endpoints take no options, so they use this limit rather than
// ApiRouterOptions::max_response_fanout; changing that option leaves them as they are.
constexpr std::size_t kEndpointFanout = 65536;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters are cut off at the first ";" before comparing. "application/problem+json;
// charset=utf-8" leaves the subtype "problem+json", whose last five characters match, so it is
// accepted. The size test wants at least one character before the suffix, which refuses
// "application/+json".
bool is_json_media_type(std::string_view content_type) {
  std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  if (!http::iequals(essence.substr(0, slash), "application")) return false;
  std::string_view sub = essence.substr(slash + 1);
  if (http::iequals(sub, "json")) return true;
  return sub.size() > 5 && http::iequals(sub.substr(sub.size() - 5), "+json");
}

std::string new_request_id() { return core::Uuid::new_v4().to_string(); }

// ---- POST /api/{name} ----

async::Task<Response> run_api_handler(std::shared_ptr<const HandlerDef> def, std::size_t max_fanout,
                                      Request request) {
  // The error here is already a complete Response, so it is returned without into_response, unlike
  // the VelderError failures below.
  auto body = read_json_body(request);
  if (!body) co_return std::move(body.error());
  // The check precedes conversion and the call, so a body that names a reserved key never reaches
  // the handler.
  if (auto key = reserved_inputs::refuse_client_keys("http.handler", *body)) {
    co_return VelderError::reserved_input_key(std::move(*key)).into_response();
  }
  auto inputs = value_bridge::json_to_value_map(*body);
  if (!inputs) co_return std::move(inputs.error()).into_response();
  auto call = HandlerDef::call(def, std::move(*inputs));
  HandlerResult result = co_await std::move(call);
  // The handler's own error is turned into the answer here, whereas run_endpoint hides it behind a
  // fixed 500.
  if (!result) co_return std::move(result.error()).into_response();
  auto text = value_bridge::value_to_json_text(*result, max_fanout);
  if (!text) co_return std::move(text.error()).into_response();
  co_return Response::json(200, std::move(*text));
}

// ---- route-style endpoints ----

// Query pairs as string inputs; a repeated name keeps its first value.
ValueMap query_inputs(std::string_view query) {
  ValueMap inputs;
  for_each_query_pair(query, [&](std::string_view raw_name, std::optional<std::string_view> raw_value) {
    // A piece with neither name nor "=" is dropped, but "=x" is kept as an input with an empty
    // name, and "flag" becomes an empty string.
    if (raw_name.empty() && !raw_value) return false;
    std::string name = url::form_decode(raw_name);
    // Names are compared after decoding, so "a%62=1&ab=2" yields the single input "ab" with the
    // value "1".
    if (inputs.contains(name)) return false;
    std::string value = raw_value ? url::form_decode(*raw_value) : std::string();
    inputs.insert(SharedText(name), Value::from_string(std::move(value)));
    return false;
  });
  return inputs;
}

// A body member as an endpoint input: scalars as they are, arrays and objects as their
// compact JSON text.
Value flat_member(const Json& j) {
  switch (j.kind()) {
    case Json::Kind::Null: return Value();
    case Json::Kind::Bool: return Value(j.as_bool());
    case Json::Kind::Int: return Value(j.as_int());
    // Unsigned numbers become doubles, which hold integers exactly only up to 2^53; larger ones
    // may be rounded.
    case Json::Kind::UInt: return Value(static_cast<double>(j.as_uint()));
    case Json::Kind::Float: return Value(j.as_float());
    case Json::Kind::String: return Value::from_str(j.as_string());
    case Json::Kind::Array:
    case Json::Kind::Object: return Value::from_string(core::json::to_text(j));
  }
  // Reached only by a kind outside the cases above. With no default label, the compiler can warn
  // when a new kind is added to the enum.
  return Value();
}

Response endpoint_failure() { return Response::json(500, R"({"error":"internal server error"})"); }

// A negative span is clamped to 0, because casting it to unsigned would give a huge duration.
// Fractions are cut off: 1999 microseconds count as 1 ms.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A call that gets past parameter filling publishes handler_called, then either handler_completed
// or handler_error under the same request id. A filling failure publishes only handler_error with
// an id of its own, and a refused body or reserved key publishes nothing.
async::Task<Response> run_endpoint(std::shared_ptr<const EndpointDef> endpoint, EventBus bus, Request request) {
  ValueMap inputs = query_inputs(request.query);
  auto body = read_json_body(request);
  if (!body) co_return std::move(body.error());
  // A body that is valid JSON but not an object, such as an array, adds no inputs; the query's
  // inputs are then used alone.
  if (const auto* members = body->if_object()) {
    for (const auto& [k, v] : *members) inputs.insert(SharedText(k), flat_member(v));
  }
  // The check runs on the merged map, so it covers query names and body members alike. Moving it
  // above the loop would let body members through unchecked.
  if (auto key = reserved_inputs::refuse_client_keys("http.endpoint", inputs)) {
    co_return VelderError::reserved_input_key(std::move(*key)).into_response();
  }
  // Events carry the endpoint's path as the name. The reference stays valid across the await
  // because the coroutine's own shared_ptr parameter keeps the definition alive.
  const std::string& name = endpoint->path;
  // Here the client receives the error's own answer, since the inputs were at fault; a failure
  // inside the handler gets only the fixed 500.
  if (auto filled = fill_declared_params(endpoint->handler->params(), inputs); !filled) {
    bus.publish(VelderEvent::handler_error(name, new_request_id(), filled.error().message(),
                                           filled.error().client_text()));
    co_return std::move(filled.error()).into_response();
  }
  std::string request_id = new_request_id();
  bus.publish(VelderEvent::handler_called(name, request_id));
  auto start = std::chrono::steady_clock::now();
  auto call = endpoint->handler->call(std::move(inputs));
  HandlerResult result = co_await std::move(call);
  if (!result) {
    bus.publish(VelderEvent::handler_error(name, std::move(request_id), result.error().message()));
    co_return endpoint_failure();
  }
  // Published before the result is written out, so completion means that the handler succeeded. If
  // writing the JSON is refused below, the client still gets a 500 and only the log tells of it.
  bus.publish(VelderEvent::handler_completed(name, std::move(request_id), elapsed_ms(start)));
  if (!endpoint->json_response) {
    std::string out = R"({"result":)";
    // Whatever its type, the result goes out as an escaped JSON string: the text a"b becomes
    // {"result":"a\"b"}.
    core::json::write_string(out, result->to_text());
    out += '}';
    co_return Response::json(200, std::move(out));
  }
  auto text = value_bridge::value_to_json_text(*result, kEndpointFanout);
  if (!text) {
    obs::emit(obs::Level::Warn, "verided_velder::api", "endpoint response serialization refused",
              {{"path", name}, {"error", text.error().message()}});
    co_return endpoint_failure();
  }
  co_return Response::json(200, std::move(*text));
}

async::Task<Response> run_limited(std::shared_ptr<async::PermitSemaphore> semaphore, Request request, Next next) {
  auto acquire = semaphore->acquire();
  auto outcome = co_await std::move(acquire);
  // Any outcome but Acquired means no permit is held, so this must return before the Permit below
  // is made.
  if (outcome != async::PermitSemaphore::Outcome::Acquired) {
    co_return VelderError::internal("the worker limit is closed").into_response();
  }
  // The Permit lives in the coroutine frame until the inner task has been awaited, which is what
  // keeps the slot taken while the handler runs.
  async::Permit permit(semaphore);
  auto inner = next(std::move(request));
  co_return co_await std::move(inner);
}

RouteInfo handler_route_info(const HandlerDef& def, std::string path) {
  RouteInfo info{def.name, def.description, std::move(path), "POST", {}};
  for (const auto& p : def.handler->params()) {
    info.params.push_back({p.name, std::string(param_type_schema_name(p.type)), p.required, p.description});
  }
  return info;
}

// A layer wraps only the handlers already in the table, so callers must add all their methods
// before passing it in.
MethodRouter limited(MethodRouter m, const ApiRouterOptions& options) {
  if (options.worker_limit) m.layer(worker_limit_layer(options.worker_limit));
  return m;
}

// Without a path the handler gets one POST route under its name and its method list is not
// consulted. With a path, a list of GET and POST gives two RouteInfo entries but a single table
// and one call to route; an empty list means POST.
Result<void, VelderError> add_extract_routes(ApiRouter& api, const ExtractHandlerDef& def,
                                             const ApiRouterOptions& options) {
  Handler h = def.handler;
  if (!def.path) {
    api.routes.push_back({def.name, def.description, "/api/" + def.name, "POST", {}});
    return api.router.route("/api/" + def.name, limited(MethodRouter::post(std::move(h)), options));
  }
  std::vector<Method> methods = def.methods.empty() ? std::vector<Method>{Method::Post} : def.methods;
  MethodRouter m;
  for (Method method : methods) {
    api.routes.push_back({def.name, def.description, *def.path, std::string(method_name(method)), {}});
    m.add(method, h);
  }
  return api.router.route(*def.path, limited(std::move(m), options));
}

}  // namespace

// The checks run in the order media type, size, syntax, so an oversized body of the wrong type
// answers 415, not 413. Without a content type the body is not looked at, even when it has bytes.
Result<Json, Response> read_json_body(const Request& request) {
  auto content_type = request.headers.get("content-type");
  if (!content_type) return Json(JsonObject{});
  if (!is_json_media_type(*content_type)) {
    return std::unexpected(
        Response::text(415, "Expected request with `Content-Type: application/json`"));
  }
  // The limit is inclusive: with the default, a body of exactly 2097152 bytes is parsed and one
  // byte more is refused.
  std::size_t limit = request.extensions.body_limit.value_or(kDefaultBodyLimit);
  if (request.body.size() > limit) {
    return std::unexpected(Response::text(413, std::string(kBufferFailure) + ": length limit exceeded"));
  }
  auto parsed = core::json::parse(request.body);
  if (!parsed) return std::unexpected(Response::text(400, std::string(kParseFailure) + ": " + parsed.error().to_string()));
  return std::move(*parsed);
}

LayerRef worker_limit_layer(std::shared_ptr<async::PermitSemaphore> semaphore) {
  return make_layer("worker_limit", [semaphore](Request request, Next next) {
    return run_limited(semaphore, std::move(request), std::move(next));
  });
}

// The closure is a plain function that starts a coroutine. Its shared_ptr is copied into the
// coroutine's by-value parameter, so a running task owns the definition and does not depend on the
// closure.
Handler serve_handler(std::shared_ptr<const HandlerDef> def, std::size_t max_response_fanout) {
  return [def = std::move(def), max_response_fanout](Request request) {
    return run_api_handler(def, max_response_fanout, std::move(request));
  };
}

Handler serve_endpoint(std::shared_ptr<const EndpointDef> endpoint, EventBus bus) {
  return [endpoint = std::move(endpoint), bus = std::move(bus)](Request request) {
    return run_endpoint(endpoint, bus, std::move(request));
  };
}

Handler health_handler(std::vector<std::string> route_names, std::string version) {
  Json::Array names;
  for (auto& n : route_names) names.emplace_back(std::move(n));
  auto body = std::make_shared<const std::string>(core::json::to_text(
      Json(JsonObject{{"status", "ok"}, {"handlers", std::move(names)}, {"version", std::move(version)}})));
  // This lambda is itself a coroutine, so its capture lives in the closure and not in the frame:
  // the handler object must outlive the task it returns.
  return [body](Request) -> async::Task<Response> { co_return Response::json(200, *body); };
}

Handler discovery_handler(std::vector<RouteInfo> routes) {
  Json::Array out;
  for (auto& r : routes) {
    Json::Array params;
    for (auto& p : r.params) {
      // A missing description is written as null rather than left out, so the objects keep the
      // same set of members.
      params.emplace_back(JsonObject{{"name", p.name},
                                     {"type", p.type},
                                     {"required", p.required},
                                     {"description", p.description ? Json(*p.description) : Json()}});
    }
    out.emplace_back(JsonObject{{"name", r.name},
                                {"description", r.description ? Json(*r.description) : Json()},
                                {"path", r.path},
                                {"method", r.method},
                                {"params", std::move(params)}});
  }
  auto body = std::make_shared<const std::string>(core::json::to_text(Json(std::move(out))));
  return [body](Request) -> async::Task<Response> { co_return Response::json(200, *body); };
}

Handler runtime_metrics_handler(std::shared_ptr<const observability::RuntimeMetrics> metrics) {
  // Unlike the health and discovery bodies, the text is rendered on each request, so it shows
  // current counters. The pointer must not be null; build_api_router registers the route only when
  // one is given.
  return [metrics](Request) -> async::Task<Response> {
    co_return Response::text(200, metrics->to_prometheus(), "text/plain; version=0.0.4; charset=utf-8");
  };
}

Result<ApiRouter, VelderError> build_api_router(const std::vector<std::shared_ptr<const HandlerDef>>& handlers,
                                                const std::vector<ExtractEntry>& extract_handlers,
                                                const ApiRouterOptions& options) {
  // One set spans both lists, so a plain handler and an extract handler cannot share a name. This
  // is settled before any route is added.
  std::unordered_set<std::string> names;
  for (const auto& h : handlers) {
    if (!names.insert(h->name).second) return std::unexpected(VelderError::duplicate_handler(h->name));
  }
  for (const auto& e : extract_handlers) {
    if (!names.insert(e.handler->name).second) return std::unexpected(VelderError::duplicate_handler(e.handler->name));
  }
  ApiRouter api;
  for (const auto& h : handlers) {
    std::string path = "/api/" + h->name;
    api.routes.push_back(handler_route_info(*h, path));
    MethodRouter m = limited(MethodRouter::post(serve_handler(h, options.max_response_fanout)), options);
    // Added after the worker limit, the guard becomes the outer layer, so a request it turns away
    // takes no permit.
    if (h->guard) m.layer(auth_guard_layer(h->guard));
    if (auto added = api.router.route(path, std::move(m)); !added) return std::unexpected(std::move(added.error()));
  }
  for (const auto& e : extract_handlers) {
    if (auto added = add_extract_routes(api, *e.handler, options); !added) return std::unexpected(std::move(added.error()));
  }
  // Collected before the built-in routes, which are not entered in api.routes. An extract handler
  // serving two methods is therefore listed twice, and the health route does not list itself.
  std::vector<std::string> route_names;
  for (const auto& r : api.routes) route_names.push_back(r.name);
  // No worker limit is applied here, so health answers even while all permits are taken. An
  // extract handler that already serves GET on this path makes the build fail with a conflict,
  // while one serving only POST is merged.
  if (auto added = api.router.route(options.health_path,
                                    MethodRouter::get(health_handler(std::move(route_names), std::string(kServerVersion))));
      !added) {
    return std::unexpected(std::move(added.error()));
  }
  if (options.enable_builtin_root_route) {
    if (auto added = api.router.route("/", MethodRouter::get(discovery_handler(api.routes))); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (options.runtime_metrics) {
    if (auto added = api.router.route("/metrics", MethodRouter::get(runtime_metrics_handler(options.runtime_metrics)));
        !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return api;
}

// For "/x?k&k=a%20b#f" and the name "k", the fragment is cut, the bare "k" is skipped for lack of
// "=", and the next pair gives "a b". The name is compared undecoded, so a percent-encoded
// spelling of it does not match.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos || name.empty()) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The query moves on before the pair is examined, so the continue below cannot loop forever on
    // the same pair.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    auto decoded = redact::credential_decode::percent_decode_form(pair.substr(eq + 1));
    // A matching pair that fails to decode ends the search; a later pair of the same name is not
    // tried.
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  return std::nullopt;
}

}  // namespace verided::velder
