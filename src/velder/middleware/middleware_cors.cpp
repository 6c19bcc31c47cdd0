// The CORS layer: preflights answered here, the allow-origin decision for every other
// response.
#include <algorithm>

#include "velder/middleware/middleware_layers.hpp"

namespace verided::velder {
namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

struct CorsState {
  CorsConfig policy;
  std::string max_age;
};

// The access-control-allow-origin value for this request, if any.
std::optional<std::string> allowed_origin(const CorsState& state, const Request& request) {
  if (state.policy.allow_any_origin) return std::string("*");
  const auto origin = request.headers.get("origin");
  if (!origin) return std::nullopt;
  const auto& list = state.policy.allowed_origins;
  if (std::find(list.begin(), list.end(), *origin) == list.end()) return std::nullopt;
  return std::string(*origin);
}

void add_origin_headers(const CorsState& state, const std::optional<std::string>& origin, Response& response) {
  if (origin) response.headers.set("access-control-allow-origin", *origin);
  if (state.policy.allow_credentials) response.headers.set("access-control-allow-credentials", "true");
  response.headers.add("vary", std::string(kVary));
}

// No byte 0 to 8, 10 to 31 or 127: what a header value may hold.
bool valid_origin_entry(std::string_view value) {
  for (unsigned char c : value) {
    if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return false;
  }
  return true;
}

bool is_preflight(const Request& request) {
  return request.method == "OPTIONS" && request.headers.contains("access-control-request-method");
}

async::Task<Response> cors_step(std::shared_ptr<const CorsState> state, Request request, Next next) {
  if (is_preflight(request)) {
    // Answered here: a preflight never reaches the inner layers or the handler.
    Response preflight = Response::empty(200);
    add_origin_headers(*state, allowed_origin(*state, request), preflight);
    preflight.headers.set("access-control-allow-methods", "*");
    preflight.headers.set("access-control-allow-headers", "*");
    preflight.headers.set("access-control-max-age", state->max_age);
    co_return preflight;
  }
  // Decided before the request moves inward.
  auto origin = allowed_origin(*state, request);
  auto call = next(std::move(request));
  Response response = co_await std::move(call);
  add_origin_headers(*state, origin, response);
  co_return response;
}

}  // namespace

Result<LayerRef, std::string> cors_layer(const CorsConfig& policy) {
  if (!policy.allow_any_origin) {
    for (const auto& origin : policy.allowed_origins) {
      if (!valid_origin_entry(origin)) return unexpected(origin);
      // A listed "*" would read as "any origin" to a browser while the list matches it
      // only literally; refuse it rather than guess.
      if (origin == "*") return unexpected(std::string("\"*\" cannot be one of several listed origins"));
    }
  }
  if (policy.allow_credentials) {
    return unexpected(std::string("allow_credentials cannot be combined with the wildcard methods and headers"));
  }
  auto state = std::make_shared<const CorsState>(CorsState{policy, std::to_string(policy.max_age_secs)});
  return make_layer("cors", [state](Request request, Next next) {
    return cors_step(state, std::move(request), std::move(next));
  });
}

}  // namespace verided::velder
